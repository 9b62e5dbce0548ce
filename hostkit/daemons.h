// The plug-ins ("daemons") that the server runs: each entry of section [Daemons] of
// "daemon.ini" in the base directory, "name=library;parameters", is loaded by its library file
// name and started with STARTUP(block, null, name, parameters). CLOSEDOWN is called on each
// started daemon at shutdown, newest first, before the libraries are unloaded. Used by the
// main thread only.
#ifndef VORLYN_HOSTKIT_DAEMONS_H_
#define VORLYN_HOSTKIT_DAEMONS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_interface.h"
#include "platform/library.h"

namespace vorlyn::hostkit {

class HostServices;

class Daemons {
 public:
  // program: the name that starts the log lines ("vorlyn-smtpd").
  explicit Daemons(HostServices& host, std::string program = "vorlyn-smtpd")
      : host_(host), program_(std::move(program)) {}
  ~Daemons();
  Daemons(const Daemons&) = delete;
  Daemons& operator=(const Daemons&) = delete;

  // Loads and starts every daemon listed in the file; each outcome goes to the log. A daemon
  // whose STARTUP returns 0 loses the handlers it registered and does not run. Returns the
  // number running.
  int LoadAll(const std::string& daemon_ini);
  // CLOSEDOWN for each running daemon, newest first; then every library is unloaded.
  void CloseAll();
  // RELOAD for each running daemon that exports it (each outcome logged); a daemon without it
  // keeps its settings until the next start, and the log says so. Returns how many reloaded.
  int ReloadAll();

  struct Configurable {
    std::string name;
    ConfigureFn configure;
  };
  // The running daemons that export CONFIGURE, in file order; valid until CloseAll().
  std::vector<Configurable> ConfigurableDaemons() const;

 private:
  struct Daemon {
    std::string name;
    std::unique_ptr<platform::Library> library;
    ClosedownFn closedown = nullptr;
    bool running = false;
  };

  void Load(const std::string& name, const std::string& value);

  HostServices& host_;
  const std::string program_;
  std::vector<Daemon> daemons_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_DAEMONS_H_
