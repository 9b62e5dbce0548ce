// A host's reload on SIGHUP: the working folder is checked first; a folder with problems is
// not applied (each problem is logged and the running settings stay). A clean folder is
// handed to the daemons' RELOAD. The host's own settings, and the add-ons' settings that are
// read at start only, are compared with what was read at start, and each key that changed is
// logged as taking effect at the next start, so that no change is dropped without a word.
#ifndef VORLYN_HOSTKIT_FOLDER_RELOAD_H_
#define VORLYN_HOSTKIT_FOLDER_RELOAD_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostkit/config_check.h"

namespace vorlyn::hostkit {

// Keys of a file that are read at start only.
struct StartOnlyKeys {
  std::string file;
  char separator = '=';
  std::string section;
  std::vector<std::string> keys;  // empty: every key of the section
};

// The start-only keys of the add-ons in "vorlyn.ini" (the DNS lists' resolver and cache,
// recipient verification, sharing).
std::vector<StartOnlyKeys> AddonStartOnlyKeys();

class FolderReload {
 public:
  struct Hooks {
    std::string program;                                   // "vorlyn-smtpd"
    std::function<void(bool failure, const std::string&)> log;
    std::function<int()> reload_daemons;                   // Daemons::ReloadAll
    std::function<void(const std::string&)> notify;        // the service manager; may be empty
  };
  // Takes note of the start-only keys as they are now (at start).
  FolderReload(const SettingsCatalog& catalog, std::vector<StartOnlyKeys> start_only, Hooks hooks);

  // One reload; true when it was applied.
  bool Run();

 private:
  std::map<std::string, std::string> ReadStartOnly() const;

  const SettingsCatalog& catalog_;
  const std::vector<StartOnlyKeys> start_only_;
  const Hooks hooks_;
  std::map<std::string, std::string> at_start_;
};

// The service manager's reload notice, as systemd wants it: RELOADING=1 with the time of the
// monotonic clock in microseconds.
std::string ReloadingNotice();

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_FOLDER_RELOAD_H_
