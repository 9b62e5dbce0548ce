#include "milter/demo_folder.h"

#include <filesystem>

#include "platform/files.h"

namespace vorlyn::milter {
namespace {

namespace fs = std::filesystem;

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
  return !fs::exists(folder + "/milter.ini", ec) && !fs::exists(folder + "/daemon.ini", ec);
}

std::string PluginLibraryFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path build = exe.parent_path().parent_path() / "lib";
    if (fs::exists(build / "vorlyn.so", ec)) return build.string();
  }
  return VORLYN_PLUGIN_DIR;
}

bool CreateDemoFolder(const std::string& folder, const std::string& library_folder,
                      std::vector<std::string>* created, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  const std::string mercury =
      std::string("; The local domains: see vorlyn.ini(5). An address in one of them that the\n"
                  "; mail server did not judge itself counts as a local user.\n"
                  "[MERCURY]\nLogLevel: 20\n\n[DOMAINS]\n") +
      kDemoDomain + ": " + kDemoDomain + "\n";
  // Switches: subject filter, bad local senders, identical-address tag, (4, 5 off), statistics
  // basic, DDoS blacklisting off; see vorlyn.ini(5).
  const std::string daemons = "[Daemons]\nVorlyn=vorlyn.so;1110010\n";
  for (const auto& [name, text] : {std::pair<const char*, std::string>{"milter.ini", kMilterIni},
                                   {"MERCURY.INI", mercury},
                                   {"daemon.ini", daemons}}) {
    const std::string path = folder + "/" + name;
    if (fs::exists(path, ec)) continue;
    if (!platform::WriteFileAtomically(path, text)) {
      *error = "cannot write " + path;
      return false;
    }
    created->push_back(name);
  }
  for (const char* library : {"vorlyn.so", "quorrel.so"}) {
    const std::string target = folder + "/" + library;
    if (fs::exists(target, ec)) continue;
    fs::copy_file(library_folder + "/" + library, target, ec);
    if (ec) {
      *error = "cannot copy " + library_folder + "/" + library + ": " + ec.message();
      return false;
    }
    created->push_back(library);
  }
  return true;
}

}  // namespace vorlyn::milter
