// The admin page of vorlyn-smtpd: an HTTP server (admin_http.h) on one loopback address that
// shows the statistics, a plot of the history (history_store.h) over 1 hour to 90 days, the
// event handlers in force and the log tail, serves /metrics, /healthz and /readyz (the last
// two without the token, for load balancers and service managers), and runs a daemon's CONFIGURE on a thread of its own (one dialog at a
// time) with the dialog drawn in the page. Every request but the page's constant shell, script
// and stylesheet must carry, as Authorization: Bearer, the token that Start() writes to the
// token file or the secret of a page session opened with it (admin_access.h). Start() and
// Stop() are called by the main thread; the HTTP threads, the CONFIGURE thread and the
// sampling thread share only locked state.
#ifndef VORLYN_ADMIN_ADMIN_SERVER_H_
#define VORLYN_ADMIN_ADMIN_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_access.h"
#include "admin/admin_dialog.h"
#include "admin/admin_http.h"
#include "admin/history_store.h"
#include "hostkit/daemons.h"
#include "hostkit/decision_log.h"
#include "hostkit/host_services.h"
#include "hostkit/listen_address.h"
#include "hostkit/shared_blacklist.h"
#include "hostkit/short_term_blacklist.h"

namespace vorlyn::admin {

struct AdminEnvironment {
  hostkit::ListenAddress listen;  // loopback; port 0 takes a free port
  std::string token_file;        // written at Start(), mode 0600
  std::string ports_file;        // "address:port" once bound; empty: none
  std::string log_file;          // the host log whose tail the page shows
  std::string workdir;           // shown on the page
  hostkit::HostServices* host = nullptr;  // statistics, handlers, log; its dialog service is set
  std::vector<hostkit::Daemons::Configurable> daemons;  // valid until Stop() returns
  std::string program = "vorlyn-smtpd";  // starts the page's log lines
  // The history of the plot, loaded at Start() and saved at Stop() and every
  // kHistorySaveInterval; empty: kept in memory only.
  std::string history_file;
  const hostkit::SharedBlacklist* sharing = nullptr;  // for /metrics; null: no sharing
  // The decisions and the server's own short-term blacklist the page shows (decisions_api.h);
  // null: the page has none. Valid until Stop() returns.
  hostkit::DecisionLog* decisions = nullptr;
  hostkit::ShortTermBlacklist* blacklist = nullptr;
};

class AdminServer {
 public:
  // How long a request for the dialog state waits for a change.
  static constexpr std::chrono::seconds kLongPoll{20};
  static constexpr std::chrono::seconds kSampleInterval{5};
  static constexpr std::chrono::minutes kHistorySaveInterval{15};

  explicit AdminServer(AdminEnvironment env);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Makes the token and its file, binds, writes the ports file, installs the dialog service
  // and starts serving. False and *error when the page cannot be offered.
  bool Start(std::string* error);
  // Ends an open dialog and waits for CONFIGURE to return, then stops serving. Call before
  // the daemons close down.
  void Stop();
  uint16_t port() const { return port_; }

  enum class ConfigureStart { kStarted, kBusy, kUnknownDaemon, kStopping };
  // Runs the daemon's CONFIGURE on a thread of its own.
  ConfigureStart StartConfigure(const std::string& daemon);
  // The daemon whose CONFIGURE runs now; empty when none.
  std::string Configuring() const;

 private:
  void Routes();
  void Sample();
  void SampleLoop();
  void SaveHistory();
  std::string MetricsText() const;

  const AdminEnvironment env_;
  AdminDialog dialog_;
  HistoryStore history_;
  std::unique_ptr<HttpServer> http_;
  AdminSessions sessions_;
  std::string token_;
  // Written once bound, after the HTTP threads have started; the gate reads it.
  std::atomic<uint16_t> port_{0};
  bool started_ = false;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  // Guarded by mu_.
  bool stopping_ = false;
  std::thread configure_thread_;
  std::string configuring_;  // the daemon whose CONFIGURE runs

  std::thread sample_thread_;
};

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_SERVER_H_
