// The working folder a first run needs: with no settings, the server makes a demo folder with
// a MERCURY.INI serving demo.example, its own smtpd.ini, a users file with a demo user (a
// random password, kept in demo-password.txt) and postmaster, a daemon.ini that runs the
// plug-in, a vorlyn.ini that shows the plug-in's rules (its submission ports), and copies of the plug-in and tracker libraries (from the build, or from the
// installed library folder). The demo listens on 127.0.0.1:2525 and, where the machine has
// IPv6, on [::1]:2525. Main thread only.
#ifndef VORLYN_SMTPD_DEMO_FOLDER_H_
#define VORLYN_SMTPD_DEMO_FOLDER_H_

#include <string>
#include <vector>

namespace vorlyn::smtpd {

inline constexpr const char* kDemoDomain = "demo.example";
inline constexpr const char* kDemoUser = "demo@demo.example";

// The folder with the plug-in libraries: "../lib" beside this executable's folder when the
// build put them there, else the folder they are installed in.
std::string PluginLibraryFolder();

// Writes each demo file that does not exist yet in folder (created when missing) and copies
// the libraries from library_folder. *created lists what was made. False and *error when a
// file cannot be written or a library is missing.
bool CreateDemoFolder(const std::string& folder, const std::string& library_folder,
                      std::vector<std::string>* created, std::string* error);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_DEMO_FOLDER_H_
