// The working folder a first run needs: a folder with neither milter.ini nor daemon.ini gets a
// demo setup, so that the milter can be tried at once in front of a private Postfix:
// milter.ini with comments (loopback TCP on port 8891), a MERCURY.INI serving demo.example, a
// daemon.ini that runs the plug-in, and copies of the plug-in and tracker libraries (from the
// build, or from the installed library folder). Existing files are never overwritten.
// Main thread only.
#ifndef VORLYN_MILTER_DEMO_FOLDER_H_
#define VORLYN_MILTER_DEMO_FOLDER_H_

#include <string>
#include <vector>

namespace vorlyn::milter {

// Whether folder holds neither milter.ini nor daemon.ini: a first run.
bool NeedsDemoFolder(const std::string& folder);

// The folder with the plug-in libraries: "../lib" beside this executable's folder when the
// build put them there, else the folder they are installed in.
std::string PluginLibraryFolder();

// Writes each demo file that does not exist yet in folder (created when missing) and copies
// the libraries from library_folder. *created lists what was made. False and *error when a
// file cannot be written or a library is missing.
bool CreateDemoFolder(const std::string& folder, const std::string& library_folder,
                      std::vector<std::string>* created, std::string* error);

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_DEMO_FOLDER_H_
