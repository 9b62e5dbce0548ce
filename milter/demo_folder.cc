/*
 * Builds the folder for a first run from text held here and from library files on disk.
 * NeedsDemoFolder is the test for a first run and CreateDemoFolder does not repeat it, so the
 * question has to be asked before the files are made. CreateDemoFolder sends each file through one
 * writer, which is given the caller's created list and error text.
 */
#include "milter/demo_folder.h"

#include <filesystem>

#include "hostkit/demo_folder.h"

namespace vorlyn::milter {
namespace {

namespace fs = std::filesystem;

// Serves as both name and value of the [DOMAINS] entry, which reads "demo.example: demo.example".
constexpr const char* kDemoDomain = "demo.example";

constexpr const char* kMilterIni =
    "; vorlyn-milter demo settings: see vorlyn-milter(8). Keys left out keep their defaults.\n"
    "[Milter]\n"
    "; where the mail server connects. Loopback TCP for a first try: every local user can\n"
    "; speak to it. A service listens on a unix socket: Listen=unix:PATH, SocketMode=0660, and\n"
    "; the mail server's user in the socket's group.\n"
    "Listen=inet:8891@127.0.0.1\n"
    "; client ranges the plug-in does not filter (CIDR list)\n"
    "Exempt=\n"
    "; 1: every verdict is logged and counted but carried out as \"continue\"\n"
    "Observe=0\n"
    "; the admin page (loopback address:port; off: none), token in admin-token\n"
    "AdminListen=off\n"
    "; the log (also on standard error) and the session log\n"
    "LogFile=vorlyn-milter.log\n"
    "LogToStderr=1\n"
    "SessionLogFile=sessions.log\n";

}  // namespace

bool NeedsDemoFolder(const std::string& folder) {
  std::error_code ec;
  // With an error_code, exists() answers false instead of throwing when a path cannot be examined.
  // A folder that is missing altogether therefore counts as a first run.
  return !fs::exists(folder + "/milter.ini", ec) && !fs::exists(folder + "/daemon.ini", ec);
}

std::string PluginLibraryFolder() { return hostkit::PluginLibraryFolder(VORLYN_PLUGIN_DIR); }

bool CreateDemoFolder(const std::string& folder, const std::string& library_folder,
                      std::vector<std::string>* created, std::string* error) {
  hostkit::DemoFolderWriter writer(folder, created, error);
  if (!writer.MakeFolder()) return false;
  const std::string mercury =
      std::string("; The local domains: see vorlyn.ini(5). An address in one of them that the\n"
                  "; mail server did not judge itself counts as a local user.\n"
                  "[MERCURY]\nLogLevel: 20\n\n[DOMAINS]\n") +
      kDemoDomain + ": " + kDemoDomain + "\n";
  // Switches: subject filter, bad local senders, identical-address tag, (4, 5 off), statistics
  // basic, DDoS blacklisting off; see vorlyn.ini(5).
  const std::string daemons = "[Daemons]\nVorlyn=vorlyn.so;1110010\n";
  // The chain stops at the first step that fails. Its order is also the order of the names in
  // *created, with the libraries last.
  return writer.Write("milter.ini", kMilterIni) && writer.Write("MERCURY.INI", mercury) &&
         writer.Write("daemon.ini", daemons) && writer.CopyLibraries(library_folder);
}

}  // namespace vorlyn::milter
