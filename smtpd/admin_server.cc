/*
 * Serves the admin page over HTTP and runs the daemons' configuration calls for it. Start makes
 * the token, binds the port and starts a listening and a sampling thread; the handler set in
 * Routes checks access before a request reaches its route. A configure call runs on a thread of
 * its own, while the page follows and answers its dialog through dialog_. mu_ guards stopping_,
 * configuring_ and configure_thread_, and Stop ends the threads in a fixed order.
 */
#include "smtpd/admin_server.h"

#include <httplib.h>

#include <charconv>

#include "platform/files.h"
#include "smtpd/admin_access.h"
#include "smtpd/admin_assets.h"
#include "smtpd/admin_json.h"
#include "smtpd/admin_page.h"
#include "smtpd/ansi_utf8.h"
#include "smtpd/host_services.h"
#include "smtpd/log_tail.h"
#include "smtpd/openmetrics.h"

namespace vorlyn::smtpd {
namespace {

constexpr size_t kLogLines = 200;
constexpr size_t kLogBytes = 256 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;
// A waiting /api/dialog request keeps its pool thread until it returns, so this number also limits
// how many can wait while others are served.
constexpr size_t kHttpThreads = 8;

// The statistics items summed into each plotted series.
struct SeriesSource {
  size_t series;
  const char* category;
  const char* label;
};
// Rows with the same series are added up: 3 short-term entries and 4 from the VORLYN list make 7
// in series 2.
constexpr SeriesSource kSeriesSources[] = {
    {0, "Vorlyn", "SMTP connections"},
    {1, "Vorlyn", "Terminated connections"},
    {2, "Vorlyn", "Blacklisted IP addresses (short-term)"},
    {2, "Vorlyn", "Blacklisted IP addresses (VORLYN list)"},
};

int64_t NowMinute() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Accepts text only when the number uses all of it: "12" passes, while "12x", " 12" and an empty
// text fail, as does a number too large for T.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

void ReplyToPost(AdminDialog::Post result, httplib::Response& res) {
  switch (result) {
    case AdminDialog::Post::kQueued: return Reply(res, 202, "queued");
    case AdminDialog::Post::kNoDialog: return Reply(res, 409, "no dialog is open");
    case AdminDialog::Post::kUnknownControl: return Reply(res, 404, "no such control");
    case AdminDialog::Post::kNotAccepted:
      return Reply(res, 409, "the control takes no such input now");
    case AdminDialog::Post::kQueueFull: return Reply(res, 503, "too much input waiting");
  }
}

std::string AddressText(const ListenAddress& listen) {
  return listen.address.find(':') != std::string::npos ? "[" + listen.address + "]"
                                                       : listen.address;
}

}  // namespace

// dialog_ reads env_.host while it is initialised, so env_ must be declared before it in the
// class. A null host is tolerated here and refused by Start.
AdminServer::AdminServer(AdminEnvironment env)
    : env_(std::move(env)), dialog_(env_.host ? &env_.host->log() : nullptr) {}

AdminServer::~AdminServer() { Stop(); }

// Each return of false comes before the first thread starts, so a failed start has nothing to
// join. A ports file that cannot be written is only logged.
bool AdminServer::Start(std::string* error) {
  if (started_ || !env_.host) {
    *error = "admin page: started twice or without a host";
    return false;
  }
  token_ = MakeAdminToken(error);
  if (token_.empty()) return false;
  if (!WriteSecretFile(env_.token_file, token_ + "\n", error)) return false;

  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(std::chrono::seconds(5));
  http_->set_write_timeout(std::chrono::seconds(5));
  http_->set_keep_alive_timeout(2);
  http_->set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
  });
  Routes();

  const std::string address = env_.listen.address;
  int port = env_.listen.port;
  // Port 0 lets the system choose; the chosen number goes into port_, the ports file and the log
  // line.
  if (port == 0) {
    port = http_->bind_to_any_port(address);
  } else if (!http_->bind_to_port(address, port)) {
    port = -1;
  }
  if (port <= 0) {
    *error = "admin page: cannot listen on " + AddressText(env_.listen) + ":" +
             std::to_string(env_.listen.port);
    http_.reset();
    return false;
  }
  // Set before the listening thread starts, because the request check reads port_ without a lock.
  port_ = static_cast<uint16_t>(port);
  const std::string where = AddressText(env_.listen) + ":" + std::to_string(port_);
  if (!env_.ports_file.empty() && !platform::WriteFileAtomically(env_.ports_file, where + "\n")) {
    env_.host->log().Failure("vorlyn-smtpd: cannot write " + env_.ports_file);
  }
  env_.host->SetDialogService(dialog_.service());
  http_thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() only reaches a server that has begun to listen.
  for (int i = 0; i < 5000 && !http_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sample_thread_ = std::thread([this] { SampleLoop(); });
  started_ = true;
  // The token itself is never logged.
  env_.host->log().Info("vorlyn-smtpd: admin page on http://" + where + "/ (token in " +
                        env_.token_file + ")");
  return true;
}

// A second call returns at once, so the destructor may follow an explicit Stop.
void AdminServer::Stop() {
  if (!started_) return;
  started_ = false;
  {
    // Setting the flag under mu_ keeps SampleLoop from missing the notification between its test
    // and its wait, and makes later StartConfigure calls return kStopping.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Comes before the join below, since the configure thread may still be busy with an open dialog.
  dialog_.Shutdown();
  std::thread configure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken out under the lock but joined without it: the thread locks mu_ to clear configuring_
    // before it ends, so a join under the lock could wait for ever.
    configure = std::move(configure_thread_);
  }
  if (configure.joinable()) configure.join();
  env_.host->SetDialogService(nullptr);
  http_->stop();
  if (http_thread_.joinable()) http_thread_.join();
  if (sample_thread_.joinable()) sample_thread_.join();
}

// Busy is tested before the name, so while one call runs an unknown daemon also gets kBusy. mu_ is
// held from the tests to the thread start, which keeps two requests from both starting one.
AdminServer::ConfigureStart AdminServer::StartConfigure(const std::string& daemon) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return ConfigureStart::kStopping;
  if (!configuring_.empty()) return ConfigureStart::kBusy;
  ConfigureFn configure = nullptr;
  for (const Daemons::Configurable& d : env_.daemons) {
    if (d.name == daemon) configure = d.configure;
  }
  if (!configure) return ConfigureStart::kUnknownDaemon;
  // The last one has returned (configuring_ is empty); its thread only has to end.
  if (configure_thread_.joinable()) configure_thread_.join();
  configuring_ = daemon;
  configure_thread_ = std::thread([this, configure, daemon] {
    try {
      env_.host->log().Info("vorlyn-smtpd: CONFIGURE of daemon " + daemon);
      // Called without mu_, so that Configuring and the dialog routes can answer while it runs.
      const uint8_t result = configure(nullptr, nullptr, nullptr);
      env_.host->log().Info("vorlyn-smtpd: CONFIGURE of daemon " + daemon + " returned " +
                            std::to_string(result));
    } catch (...) {
      // Only the log lines can throw (out of memory); the thread must still clear the mark.
    }
    std::lock_guard<std::mutex> done(mu_);
    configuring_.clear();
  });
  return ConfigureStart::kStarted;
}

std::string AdminServer::Configuring() const {
  std::lock_guard<std::mutex> lock(mu_);
  return configuring_;
}

void AdminServer::Sample() {
  MinuteHistory::Counts totals{};
  for (const StatisticsStore::ItemValue& item : env_.host->stats().Items()) {
    for (const SeriesSource& source : kSeriesSources) {
      if (item.category == source.category && item.label == source.label) {
        totals[source.series] += item.value;
      }
    }
  }
  history_.Record(NowMinute(), totals);
}

void AdminServer::SampleLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // Sample runs unlocked so that it does not hold up Configuring or Stop; stopping_ is tested
    // again once the lock is back.
    lock.unlock();
    Sample();
    lock.lock();
    stop_cv_.wait_for(lock, kSampleInterval, [this] { return stopping_; });
  }
}

void AdminServer::Routes() {
  using httplib::Request;
  using httplib::Response;
  using Handled = httplib::Server::HandlerResponse;

  // Runs before routing, for scripts and styles too. Handled ends the request with the reply set
  // here, and Unhandled passes it on to its route. The Host check comes first, so a token sent
  // under a foreign host name is not even compared.
  http_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (!IsAdminHost(req.get_header_value("Host"), port_)) {
      Reply(res, 403, "Forbidden: this page answers to its loopback address only");
      return Handled::Handled;
    }
    // The token in the address once: it becomes a cookie and leaves the address bar.
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      if (!TokensEqual(req.get_param_value("token"), token_)) {
        Reply(res, 403, "Forbidden: wrong token");
        return Handled::Handled;
      }
      res.set_header("Set-Cookie", AdminCookieHeader(token_));
      res.set_redirect("/", 303);
      return Handled::Handled;
    }
    const AdminAccess access = CheckAdminAccess(token_, req.get_header_value("Authorization"),
                                                req.get_header_value("Cookie"));
    if (access == AdminAccess::kDenied) {
      Reply(res, 403,
            "Forbidden: the admin token is required (open /?token=<the token in " +
                env_.token_file + "> or send Authorization: Bearer <token>)");
      return Handled::Handled;
    }
    if (req.method == "POST" && req.has_header("Origin") &&
        req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      Reply(res, 403, "Forbidden: request from another site");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });
  http_->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    Reply(res, 500, "internal error");
  });
  // httplib calls this for error statuses even after a route's own Reply; the test keeps that
  // text.
  http_->set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) Reply(res, res.status, "error " + std::to_string(res.status));
  });

  http_->Get("/", [this](const Request&, Response& res) {
    // Samples at once, so that the page shows counts newer than the last turn of SampleLoop.
    Sample();
    AdminPageData data;
    data.workdir = env_.workdir;
    data.statistics = env_.host->stats().Items();
    data.now_minute = NowMinute();
    data.activity = history_.Window(data.now_minute);
    data.handlers = env_.host->handlers().entries();
    for (const Daemons::Configurable& d : env_.daemons) data.configurable.push_back(d.name);
    data.log_file = env_.log_file;
    if (!ReadLogTail(env_.log_file, kLogLines, kLogBytes, &data.log_lines)) {
      data.log_lines = {"(cannot read " + env_.log_file + ")"};
    }
    res.set_content(RenderAdminPage(data), "text/html; charset=utf-8");
  });
  http_->Get("/admin.js", [](const Request&, Response& res) {
    res.set_content(kAdminScript, "text/javascript; charset=utf-8");
  });
  http_->Get("/admin.css", [](const Request&, Response& res) {
    res.set_content(kAdminStyle, "text/css; charset=utf-8");
  });
  // Browsers ask for it on their own; there is none.
  http_->Get("/favicon.ico", [](const Request&, Response& res) { res.status = 204; });
  http_->Get("/metrics", [this](const Request&, Response& res) {
    res.set_content(OpenMetricsText(env_.host->stats().Items()), kOpenMetricsType);
  });
  http_->Get("/api/handlers", [this](const Request&, Response& res) {
    res.set_content(HandlersJson(env_.host->handlers().entries()), "application/json");
  });
  // A valid since makes this a long poll that waits up to kLongPoll for a change; a missing or
  // malformed one, such as since=abc, gets the current state at once.
  http_->Get("/api/dialog", [this](const Request& req, Response& res) {
    uint64_t since = 0;
    const AdminDialog::State state =
        req.has_param("since") && ParseNumber(req.get_param_value("since"), &since)
            ? dialog_.WaitForChange(since, kLongPoll)
            : dialog_.Snapshot();
    res.set_content(DialogStateJson(state, Configuring()), "application/json");
  });
  http_->Post("/api/configure", [this](const Request& req, Response& res) {
    switch (StartConfigure(req.get_param_value("daemon"))) {
      case ConfigureStart::kStarted: return Reply(res, 202, "started");
      case ConfigureStart::kBusy: return Reply(res, 409, "a configuration dialog is open");
      case ConfigureStart::kUnknownDaemon:
        return Reply(res, 404, "no running daemon of that name has a configuration dialog");
      case ConfigureStart::kStopping: return Reply(res, 503, "the server is stopping");
    }
  });
  // A missing id reads as empty text and fails in ParseNumber; -1 and 65536 parse but fall outside
  // the range. The handlers capture this lambda by copy because they outlive Routes.
  const auto control_id = [](const Request& req, int32_t* id) {
    return ParseNumber(req.get_param_value("id"), id) && *id >= 0 && *id <= 0xFFFF;
  };
  http_->Post("/api/dialog/click", [this, control_id](const Request& req, Response& res) {
    int32_t id = 0;
    if (!control_id(req, &id)) return Reply(res, 400, "id: a control number");
    ReplyToPost(dialog_.Click(id), res);
  });
  http_->Post("/api/dialog/text", [this, control_id](const Request& req, Response& res) {
    int32_t id = 0;
    if (!control_id(req, &id)) return Reply(res, 400, "id: a control number");
    // Tested by presence, because an empty text is allowed and a missing one is an error.
    if (!req.has_param("text")) return Reply(res, 400, "text: missing");
    ReplyToPost(dialog_.SetText(id, Utf8ToAnsi(req.get_param_value("text"))), res);
  });
  http_->Post("/api/dialog/close", [this](const Request&, Response& res) {
    ReplyToPost(dialog_.Close(), res);
  });
}

}  // namespace vorlyn::smtpd
