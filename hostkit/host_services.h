// The server's side of the host interface: the block of operations (version 4.5, twelve
// slots) that plug-ins receive at STARTUP, answered from the server's log, statistics, event
// handlers and local addresses. One HostServices per process is installed for the slots to
// reach; its parts lock themselves, so plug-ins may call any slot from any thread.
#ifndef VORLYN_HOSTKIT_HOST_SERVICES_H_
#define VORLYN_HOSTKIT_HOST_SERVICES_H_

#include <atomic>
#include <string>

#include "abi/host_interface.h"
#include "hostkit/event_handlers.h"
#include "hostkit/host_log.h"
#include "hostkit/local_addresses.h"
#include "hostkit/readiness.h"
#include "hostkit/statistics_store.h"

namespace vorlyn::hostkit {

class HostServices {
 public:
  // addresses must not change after Install(); base_directory without a trailing "/".
  HostServices(HostLog& log, LocalAddresses addresses, std::string base_directory);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  // Makes the slots answer from this object; Uninstall() (or the destructor) detaches it.
  void Install();
  void Uninstall();

  HostInterface* block() { return &block_; }
  HostLog& log() { return log_; }
  StatisticsStore& stats() { return stats_; }
  EventHandlers& handlers() { return handlers_; }
  // What /readyz asks: the server's parts (and the DNS side) set their conditions here.
  Readiness& readiness() { return readiness_; }
  const LocalAddresses& addresses() const { return addresses_; }
  const std::string& base_directory() const { return base_directory_; }
  // What GetHostValue(6) answers: the dialog service (null: none, the answer is 0).
  void SetDialogService(const DialogService* service) { dialog_service_.store(service); }
  // What GetHostValue(20) answers: 1 while the server runs in observe mode, so that the
  // plug-in observes its own rules (and their side effects) too.
  void SetObserveMode(bool on) { observe_mode_.store(on); }

 private:
  struct Slots;

  HostLog& log_;
  const LocalAddresses addresses_;
  const std::string base_directory_;
  StatisticsStore stats_;
  EventHandlers handlers_;
  Readiness readiness_;
  HostInterface block_{};
  std::atomic<const DialogService*> dialog_service_{nullptr};
  std::atomic<bool> observe_mode_{false};
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_HOST_SERVICES_H_
