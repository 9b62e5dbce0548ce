/*
 * Ties the admin page's parts to one HTTP server and runs its two background jobs, sampling and
 * CONFIGURE. A request passes the gate set in Routes() and then a handler that reads the host's
 * counters, the history or the dialog. CONFIGURE runs on its own thread and shows its dialog
 * through dialog_, to which the handlers pass clicks and text. mu_ guards the stop flag, the
 * CONFIGURE thread and the name of its daemon. Start() and Stop() depend on the order of their
 * steps.
 */
#include "admin/admin_server.h"

#include <charconv>
#include <cstdio>

#include "admin/activity_series.h"
#include "admin/admin_access.h"
#include "admin/admin_assets.h"
#include "admin/admin_json.h"
#include "admin/admin_page.h"
#include "admin/ansi_utf8.h"
#include "admin/decisions_api.h"
#include "admin/decisions_assets.h"
#include "admin/health.h"
#include "admin/history_assets.h"
#include "admin/history_view.h"
#include "admin/log_tail.h"
#include "admin/openmetrics.h"
#include "hostkit/host_services.h"
#include "platform/files.h"

namespace vorlyn::admin {
namespace {

constexpr size_t kLogLines = 200;
constexpr size_t kLogBytes = 256 * 1024;

// Whole minutes since the epoch, cut off and not rounded: 119 seconds give 1. The wall clock is
// needed because the history is saved and read again after a restart, where a steady clock's
// values would mean nothing.
int64_t NowMinute() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Reply(HttpResponse& res, int status, const std::string& text) { res.Text(status, text); }

// Accepts the text only if the whole of it is a number that fits T. from_chars stops at the first
// character it cannot use, so "1x" parses as 1 and is refused by the end check; *value may
// therefore have been written even when the result is false.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Success is 202 and not 200 because the input is only queued; its effect shows in a later dialog
// state.
void ReplyToPost(AdminDialog::Post result, HttpResponse& res) {
  switch (result) {
    case AdminDialog::Post::kQueued: return Reply(res, 202, "queued");
    case AdminDialog::Post::kNoDialog: return Reply(res, 409, "no dialog is open");
    case AdminDialog::Post::kUnknownControl: return Reply(res, 404, "no such control");
    case AdminDialog::Post::kNotAccepted:
      return Reply(res, 409, "the control takes no such input now");
    case AdminDialog::Post::kQueueFull: return Reply(res, 503, "too much input waiting");
  }
}

std::string AddressText(const hostkit::ListenAddress& listen) {
  return listen.address.find(':') != std::string::npos ? "[" + listen.address + "]"
                                                       : listen.address;
}

}  // namespace

// env_ is declared before dialog_ in the class and so is ready when dialog_ reads the host from
// it. A null host is tolerated here and refused by Start().
AdminServer::AdminServer(AdminEnvironment env)
    : env_(std::move(env)),
      dialog_(env_.host ? &env_.host->log() : nullptr, env_.program),
      history_(ActivitySeriesKeys()) {}

// A std::thread destroyed while joinable ends the process, so the threads must be joined before
// the members go. After an earlier Stop() this does nothing.
AdminServer::~AdminServer() { Stop(); }

// Until the bind has succeeded nothing is set up that Stop() would have to undo: a false return
// leaves started_ false, and Stop() then returns at once.
bool AdminServer::Start(std::string* error) {
  if (started_ || !env_.host) {
    *error = "admin page: started twice or without a host";
    return false;
  }
  token_ = MakeAdminToken(error);
  if (token_.empty()) return false;
  // Written before the server listens, so that whoever finds the port can already read the token
  // that goes with it. The line end belongs to the file, not to token_.
  if (!WriteSecretFile(env_.token_file, token_ + "\n", error)) return false;
  if (!env_.history_file.empty()) {
    std::string history_error;
    if (!history_.Load(env_.history_file, &history_error)) {
      // Kept aside, so that the next save does not overwrite what may still be read by hand.
      const std::string aside = env_.history_file + ".bad";
      std::rename(env_.history_file.c_str(), aside.c_str());
      env_.host->log().Failure(env_.program + ": admin page: " + history_error +
                               "; the plot starts empty (the file is kept as " + aside + ")");
    }
  }

  HttpLimits limits;
  limits.long_poll = kLongPoll;
  // The policy admits scripts and styles from this server alone and no inline ones, so whatever
  // the page loads needs a path of its own in Routes().
  http_ = std::make_unique<HttpServer>(
      limits, std::vector<std::pair<std::string, std::string>>{
                  {"Cache-Control", "no-store"},
                  {"X-Content-Type-Options", "nosniff"},
                  {"Referrer-Policy", "no-referrer"},
                  {"X-Frame-Options", "DENY"},
                  {"Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                   "connect-src 'self'; base-uri 'none'; form-action 'self'; "
                   "frame-ancestors 'none'"},
              });
  // The gate and the handlers must be in place before http_->Start(), when the first request can
  // arrive.
  Routes();
  http_->OnAcceptFailure([this](const std::string& text) {
    env_.host->log().Failure(env_.program + ": admin page: " + text);
  });
  std::string bind_error;
  // With port 0 configured, the returned number is the one actually taken; a returned 0 means
  // failure.
  const uint16_t port = http_->Start(env_.listen.address, env_.listen.port, &bind_error);
  if (port == 0) {
    *error = "admin page: cannot listen on " + AddressText(env_.listen) + ":" +
             std::to_string(env_.listen.port) + ": " + bind_error;
    http_.reset();
    return false;
  }
  port_ = port;
  const std::string where = AddressText(env_.listen) + ":" + std::to_string(port);
  // The address can be written only now that the real port is known. A failure is logged and no
  // more, since the page already works.
  if (!env_.ports_file.empty() && !platform::WriteFileAtomically(env_.ports_file, where + "\n")) {
    env_.host->log().Failure(env_.program + ": cannot write " + env_.ports_file);
  }
  // Installed after the bind, so a failed Start() leaves the host's dialog service as it was.
  env_.host->SetDialogService(dialog_.service());
  sample_thread_ = std::thread([this] { SampleLoop(); });
  started_ = true;
  // The token itself is never logged.
  env_.host->log().Info(env_.program + ": admin page on http://" + where + "/ (token in " +
                        env_.token_file + ")");
  return true;
}

void AdminServer::Stop() {
  if (!started_) return;
  started_ = false;
  {
    // Set under mu_ so that StartConfigure() starts nothing afterwards and SampleLoop() cannot
    // miss the wake-up between testing the flag and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Must come before the join below: CONFIGURE does not return while its dialog is open, so
  // joining first would wait until somebody closed the dialog in the page.
  dialog_.Shutdown();
  std::thread configure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Moved out so that the join happens without mu_. The thread takes mu_ at its end to clear
    // configuring_, and joining with the lock held would deadlock.
    configure = std::move(configure_thread_);
  }
  if (configure.joinable()) configure.join();
  // Withdrawn only after CONFIGURE has returned, as it may use the service until then.
  env_.host->SetDialogService(nullptr);
  http_->Stop();
  if (sample_thread_.joinable()) sample_thread_.join();
  // The sampling thread has ended, so one more sample brings what was counted since its last round
  // into the saved file.
  Sample();
  SaveHistory();
}

// A failure is logged and the data stays in memory, so a later save can still succeed.
void AdminServer::SaveHistory() {
  if (env_.history_file.empty()) return;
  std::string error;
  if (!history_.Save(env_.history_file, &error)) {
    env_.host->log().Failure(env_.program + ": admin page: " + error);
  }
}

// The checks and the setting of configuring_ share one lock, so of two simultaneous requests the
// second gets kBusy. Busy is tested before the name: an unknown daemon also gets kBusy while a
// dialog is open. Joining the old thread under mu_ cannot deadlock, because an empty configuring_
// means it has already released the lock for the last time.
AdminServer::ConfigureStart AdminServer::StartConfigure(const std::string& daemon) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return ConfigureStart::kStopping;
  if (!configuring_.empty()) return ConfigureStart::kBusy;
  ConfigureFn configure = nullptr;
  // The search runs to the end, so of two daemons with the same name the later one is taken.
  for (const hostkit::Daemons::Configurable& d : env_.daemons) {
    if (d.name == daemon) configure = d.configure;
  }
  if (!configure) return ConfigureStart::kUnknownDaemon;
  // The last one has returned (configuring_ is empty); its thread only has to end.
  if (configure_thread_.joinable()) configure_thread_.join();
  configuring_ = daemon;
  // configure and daemon are captured by value because the thread outlives this call and the
  // request that the name came from.
  configure_thread_ = std::thread([this, configure, daemon] {
    try {
      env_.host->log().Info(env_.program + ": CONFIGURE of daemon " + daemon);
      const uint8_t result = configure(nullptr, nullptr, nullptr);
      env_.host->log().Info(env_.program + ": CONFIGURE of daemon " + daemon + " returned " +
                            std::to_string(result));
    } catch (...) {
      // Only the log lines can throw (out of memory); the thread must still clear the mark.
    }
    // Without this step every later StartConfigure() would answer kBusy.
    std::lock_guard<std::mutex> done(mu_);
    configuring_.clear();
  });
  return ConfigureStart::kStarted;
}

std::string AdminServer::Configuring() const {
  std::lock_guard<std::mutex> lock(mu_);
  return configuring_;
}

// Runs on the sampling thread, in HTTP handlers and in Stop(). It passes running totals, not
// differences. mu_ does not cover history_, so its calls must stand concurrent use by themselves.
void AdminServer::Sample() {
  history_.Record(NowMinute(), ActivityTotals(env_.host->stats().Items()));
}

// Takes the first sample at once, then one per kSampleInterval. The lock is dropped while sampling
// and saving, so that a slow disk does not hold up StartConfigure() or Configuring().
void AdminServer::SampleLoop() {
  auto next_save = std::chrono::steady_clock::now() + kHistorySaveInterval;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    lock.unlock();
    Sample();
    if (std::chrono::steady_clock::now() >= next_save) {
      next_save = std::chrono::steady_clock::now() + kHistorySaveInterval;
      SaveHistory();
    }
    lock.lock();
    // The predicate ends the wait as soon as stopping_ is set, so Stop() need not sit out the
    // interval.
    stop_cv_.wait_for(lock, kSampleInterval, [this] { return stopping_; });
  }
}

// Both the decision counts and the plain items come from one reading of the store, so they agree
// within an answer.
std::string AdminServer::MetricsText() const {
  const std::vector<hostkit::StatisticsStore::ItemValue> items = env_.host->stats().Items();
  std::vector<MetricFamily> families;
  MetricFamily decisions;
  decisions.name = "vorlyn_decisions";
  decisions.counter = true;
  decisions.help = "Decisions on sessions, per rule and action";
  for (const DecisionCount& d : DecisionCounts(items)) {
    decisions.samples.push_back({{{"rule", d.rule}, {"action", d.action}}, d.count});
  }
  families.push_back(std::move(decisions));
  // Without sharing the two families are left out altogether; a link that is down shows as 0
  // instead.
  if (env_.sharing) {
    families.push_back({"vorlyn_sharing_link_up", false,
                        "1 while the link to Redis for the shared lists is up",
                        {{{}, env_.sharing->Counts().connected ? 1 : 0}}});
    families.push_back({"vorlyn_sharing_queue_depth", false,
                        "Listings waiting to be written to Redis",
                        {{{}, static_cast<int64_t>(env_.sharing->QueueDepth())}}});
  }
  return OpenMetricsText(items, families);
}

void AdminServer::Routes() {
  // Runs before the handlers. kAnswered sends the reply made here, kPublic lets only the public
  // paths through, and kTrusted opens the rest.
  http_->Gate([this](const HttpRequest& req, HttpResponse& res) {
    // Checked before anything else, so it holds for the public paths too. A foreign name that
    // resolves to the loopback address still arrives in Host and is refused.
    if (!IsAdminHost(req.Header("Host"), port_, req.loopback_peer)) {
      Reply(res, 403, "Forbidden: this page answers to its loopback address only");
      return Admission::kAnswered;
    }
    // The first visit brings the token in the address; the page's script opens a session
    // with it. A wrong one is refused here.
    if (req.method == "GET" && req.path == "/" && req.HasParam("token") &&
        !TokensEqual(req.Param("token"), token_)) {
      Reply(res, 403, "Forbidden: wrong token");
      return Admission::kAnswered;
    }
    const AdminAccess access = CheckAdminAccess(token_, req.Header("Authorization"), sessions_,
                                                AdminSessions::Clock::now());
    // The 403 is filled in first because it is the answer for a path that is not public. An
    // unknown path gives it as well, so 404 is seen only with a credential.
    if (access == AdminAccess::kDenied) {
      // The shell, its script and stylesheet show nothing of the server; all else is refused.
      Reply(res, 403,
            "Forbidden: the admin token is required (open /?token=<the token in " +
                env_.token_file + "> or send Authorization: Bearer <token>)");
      return Admission::kPublic;
    }
    if (req.method == "POST" && req.HasHeader("Origin") &&
        req.Header("Origin") != "http://" + req.Header("Host")) {
      Reply(res, 403, "Forbidden: request from another site");
      return Admission::kAnswered;
    }
    return Admission::kTrusted;
  });

  // Rendered once here and served unchanged to every visitor, so nothing that varies or is
  // confidential may go into it.
  http_->Public("/", "text/html; charset=utf-8", RenderAdminShell(env_.program));
  http_->Public("/admin.js", "text/javascript; charset=utf-8", kAdminScript);
  http_->Public("/admin.css", "text/css; charset=utf-8", std::string(kAdminStyle) + kHistoryStyle);
  http_->Public("/history.js", "text/javascript; charset=utf-8", kHistoryScript);
  http_->Public("/decisions.js", "text/javascript; charset=utf-8", kDecisionsScript);
  http_->Public("/decisions.css", "text/css; charset=utf-8", kDecisionsStyle);
  // For load balancers and service managers: no token, nothing of the server's data.
  http_->Public("/healthz", "text/plain; charset=utf-8", "ok\n");
  // Evaluated for each request, unlike /healthz, whose constant answer says only that the server
  // responds.
  http_->PublicGet("/readyz", [this](const HttpRequest&, HttpResponse& res) {
    ReadyAnswer(env_.host->readiness().Check(), res);
  });
  // Browsers ask for it on their own; there is none.
  http_->Public("/favicon.ico", "", "");
  // The token opens a page session: its secret is what the page sends from then on, kept in
  // the tab's sessionStorage. A session's secret opens no further ones.
  http_->Post("/api/session", [this](const HttpRequest& req, HttpResponse& res) {
    // The gate lets a session's secret through to this point, so the handler must compare with the
    // token itself.
    if (!TokensEqual(BearerCredential(req.Header("Authorization")), token_)) {
      return Reply(res, 403, "Forbidden: a page session is opened with the admin token itself");
    }
    const std::string session = sessions_.Open(AdminSessions::Clock::now());
    if (session.empty()) return Reply(res, 503, "cannot read /dev/urandom");
    res.content_type = "application/json";
    res.body = "{\"session\":\"" + session + "\"}";
  });
  http_->Get("/api/page", [this](const HttpRequest&, HttpResponse& res) {
    Sample();
    AdminPageData data;
    data.workdir = env_.workdir;
    data.statistics = env_.host->stats().Items();
    data.handlers = env_.host->handlers().entries();
    for (const hostkit::Daemons::Configurable& d : env_.daemons)
      data.configurable.push_back(d.name);
    data.log_file = env_.log_file;
    // An unreadable log becomes a single line in place of the tail; the rest of the page is still
    // served.
    if (!ReadLogTail(env_.log_file, kLogLines, kLogBytes, &data.log_lines)) {
      data.log_lines = {"(cannot read " + env_.log_file + ")"};
    }
    res.content_type = "text/html; charset=utf-8";
    res.body = RenderAdminContent(data);
  });
  http_->Get("/metrics", [this](const HttpRequest&, HttpResponse& res) {
    res.content_type = kOpenMetricsType;
    res.body = MetricsText();
  });
  http_->Get("/api/history", [this](const HttpRequest& req, HttpResponse& res) {
    // No range at all means 1h; one that is not in the list, such as 2h, gives null and a 400.
    const HistoryRange* range = FindHistoryRange(req.HasParam("range") ? req.Param("range") : "1h");
    if (!range) return Reply(res, 400, "range: one of 1h, 6h, 24h, 7d, 90d");
    Sample();
    // Taken once and used for both the values and the JSON, so the two agree even if the minute
    // changes in between. Sampling first brings the counts up to this request.
    const int64_t now = NowMinute();
    res.content_type = "application/json";
    res.body = HistoryJson(*range, now, history_.Range(now, range->step, range->steps));
  });
  http_->Get("/api/handlers", [this](const HttpRequest&, HttpResponse& res) {
    res.content_type = "application/json";
    res.body = HandlersJson(env_.host->handlers().entries());
  });
  // A long poll: it waits on the server's event thread, holding no worker, until the dialog
  // changes or kLongPoll has passed; then a worker answers with the state.
  http_->Get(
      "/api/dialog",
      [this](const HttpRequest&, HttpResponse& res) {
        res.content_type = "application/json";
        res.body = DialogStateJson(dialog_.Snapshot(), Configuring());
      },
      [this](const HttpRequest& req) {
        // True means answer now. A missing or unreadable since is answered at once instead of
        // waiting for a change.
        uint64_t since = 0;
        return !req.HasParam("since") || !ParseNumber(req.Param("since"), &since) ||
               dialog_.ChangedSince(since);
      });
  http_->Post("/api/configure", [this](const HttpRequest& req, HttpResponse& res) {
    switch (StartConfigure(req.Param("daemon"))) {
      case ConfigureStart::kStarted: return Reply(res, 202, "started");
      case ConfigureStart::kBusy: return Reply(res, 409, "a configuration dialog is open");
      case ConfigureStart::kUnknownDaemon:
        return Reply(res, 404, "no running daemon of that name has a configuration dialog");
      case ConfigureStart::kStopping: return Reply(res, 503, "the server is stopping");
    }
  });
  // Control numbers fit 16 bits: 70000 parses but is out of range, and both cases end in a 400.
  // The handlers copy this lambda, since they outlive Routes().
  const auto control_id = [](const HttpRequest& req, int32_t* id) {
    return ParseNumber(req.Param("id"), id) && *id >= 0 && *id <= 0xFFFF;
  };
  http_->Post("/api/dialog/click", [this, control_id](const HttpRequest& req, HttpResponse& res) {
    int32_t id = 0;
    if (!control_id(req, &id)) return Reply(res, 400, "id: a control number");
    ReplyToPost(dialog_.Click(id), res);
  });
  http_->Post("/api/dialog/text", [this, control_id](const HttpRequest& req, HttpResponse& res) {
    int32_t id = 0;
    if (!control_id(req, &id)) return Reply(res, 400, "id: a control number");
    // Tells a missing text from an empty one, which is passed on as valid input.
    if (!req.HasParam("text")) return Reply(res, 400, "text: missing");
    // The page sends UTF-8 while controls hold ANSI text; DialogStateJson() converts the other
    // way.
    ReplyToPost(dialog_.SetText(id, Utf8ToAnsi(req.Param("text"))), res);
  });
  http_->Post("/api/dialog/close", [this](const HttpRequest&, HttpResponse& res) {
    ReplyToPost(dialog_.Close(), res);
  });
  // Decisions and blacklists (decisions_api.h).
  AddDecisionRoutes(*http_, DecisionsApiEnvironment{env_.decisions, env_.blacklist,
                                                    &env_.host->log(), env_.program});
}

}  // namespace vorlyn::admin
