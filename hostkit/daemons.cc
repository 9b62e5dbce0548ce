#include "hostkit/daemons.h"

#include <strings.h>

#include "hostkit/host_services.h"
#include "platform/profile.h"
#include "support/ini.h"

namespace vorlyn::hostkit {

Daemons::~Daemons() { CloseAll(); }

int Daemons::LoadAll(const std::string& daemon_ini) {
  support::IniList list;
  support::LoadIniFile(daemon_ini, list, '=');
  bool any = false;
  for (const support::IniEntry& entry : list) {
    if (strcasecmp(entry.Section.c_str(), "Daemons") != 0 || entry.Key.empty()) continue;
    // Set before loading, so the "no daemons listed" message means no usable entry, not a failed
    // load.
    any = true;
    // The INI reader cuts values at 128 characters and at ";": read the whole value again.
    Load(entry.Key, platform::ReadProfileString(daemon_ini, "Daemons", entry.Key, "", 1024));
  }
  if (!any) host_.log().Info(program_ + ": no daemons listed in " + daemon_ini);
  int running = 0;
  // The list also holds daemons that refused to start, so its size is not the number running.
  for (const Daemon& d : daemons_) running += d.running ? 1 : 0;
  return running;
}

void Daemons::Load(const std::string& name, const std::string& value) {
  // Only the first semicolon splits: "lib.so;a;b" gives file "lib.so" and parameters "a;b".
  const size_t semicolon = value.find(';');
  const std::string file = value.substr(0, semicolon);
  const std::string parameters =
      semicolon == std::string::npos ? std::string() : value.substr(semicolon + 1);
  HostLog& log = host_.log();
  std::string error;
  Daemon daemon;
  daemon.name = name;
  daemon.library = platform::Library::Open(file, &error);
  if (!daemon.library) {
    log.Failure(program_ + ": daemon " + name + ": cannot load " + file + ": " + error);
    return;
  }
  auto startup = reinterpret_cast<StartupFn>(daemon.library->Symbol("STARTUP"));
  daemon.closedown = reinterpret_cast<ClosedownFn>(daemon.library->Symbol("CLOSEDOWN"));
  // Both exports are required before STARTUP runs, so a started daemon always has a CLOSEDOWN to
  // call.
  if (!startup || !daemon.closedown) {
    log.Failure(program_ + ": daemon " + name + ": " + file + " has no STARTUP or CLOSEDOWN");
    return;
  }
  // Registration appends, so entries from this index on are the ones added during STARTUP.
  const size_t handlers_before = host_.handlers().size();
  const uint8_t started = startup(host_.block(), nullptr, name.c_str(), parameters.c_str());
  if (started == 0) {
    // Take back what a half-started daemon registered, so none of its handlers run.
    const auto entries = host_.handlers().entries();
    // The loop walks a copy of the entries, so removals do not shift the indexes.
    for (size_t i = handlers_before; i < entries.size(); ++i) {
      host_.handlers().Deregister(entries[i].module, entries[i].event, entries[i].handler);
    }
    log.Failure(program_ + ": daemon " + name + " refused to load; running without it");
  } else {
    daemon.running = true;
    log.Write(HostLog::kCategoryGeneral, HostLog::kPrioritySuccess,
              program_ + ": daemon " + name + " started from " + file + " with parameters \"" +
                  parameters + "\"");
  }
  // A refused daemon is kept too, with running false: it gets no CLOSEDOWN, and its library object
  // stays until CloseAll.
  daemons_.push_back(std::move(daemon));
}

void Daemons::CloseAll() {
  // Every CLOSEDOWN runs before the first library object is dropped. The list ends up empty, so
  // the destructor's call after an explicit one does nothing.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    if (!it->running) continue;
    it->closedown(host_.block());
    it->running = false;
    host_.log().Info(program_ + ": daemon " + it->name + " closed down");
  }
  while (!daemons_.empty()) daemons_.pop_back();
}

int Daemons::ReloadAll() {
  int reloaded = 0;
  for (const Daemon& d : daemons_) {
    if (!d.running) continue;
    auto reload = reinterpret_cast<ReloadFn>(d.library->Symbol("RELOAD"));
    if (!reload) {
      host_.log().Info(program_ + ": daemon " + d.name +
                       " cannot reload; its settings change at the next start");
      continue;
    }
    if (reload() == 1) {
      ++reloaded;
      host_.log().Info(program_ + ": daemon " + d.name + " reloaded its settings");
    } else {
      host_.log().Failure(program_ + ": daemon " + d.name +
                          " failed to reload its settings; it keeps the ones it had");
    }
  }
  return reloaded;
}

std::vector<Daemons::Configurable> Daemons::ConfigurableDaemons() const {
  std::vector<Configurable> out;
  for (const Daemon& d : daemons_) {
    if (!d.running) continue;
    if (auto configure = reinterpret_cast<ConfigureFn>(d.library->Symbol("CONFIGURE"))) {
      out.push_back({d.name, configure});
    }
  }
  return out;
}

}  // namespace vorlyn::hostkit
