/*
 * Runs a real AdminServer on a free loopback port and drives it over HTTP, as the page's script or
 * a scraper would. The fixture sets up the host services, two statistics items and a daemon "Fake"
 * whose CONFIGURE opens a small dialog; globals give that callback its way back to the host.
 * CONFIGURE runs on a thread of the server, so tests wait for its effects with Eventually(). Tests
 * check started_ first, because a failed Start() in the fixture's constructor does not end them.
 */
#include "admin/admin_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <functional>
#include <thread>

#include "hostkit/host_log.h"
#include "hostkit/host_services.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::admin {
namespace {

using namespace std::chrono_literals;

// One control for each kind of input the tests send. The tag in the first label shows that JSON
// carries markup unchanged, since escaping for HTML is not its task.
constexpr DialogControl kControls[] = {
    {1, kControlCheckBox, "Switch <b>", kStyleTabStop, 0, 5, 5, 80, 10},
    {2, kControlPushButton, "Done", kStyleTabStop, 0, 5, 20, 40, 12},
    {3, kControlEdit, "", kStyleEditMultiline, kExStyleClientEdge, 90, 5, 60, 40},
};
// The 3 must equal the number of entries in kControls.
const DialogTemplate kTemplate = {1, "Fake settings", "Microsoft Sans Serif", 8, 160, 50,
                                  3, kControls};

// A daemon's CONFIGURE as a plug-in writes it: the dialog service from GetHostValue(6).
hostkit::HostServices* g_host = nullptr;
// Set by FakeConfigure() before it opens the dialog, because FakeProcedure() has no other way to
// reach the service.
const DialogService* g_service = nullptr;
// Raised on the CONFIGURE thread and read by the tests, hence atomic. The fixture sets it back to
// 0, as globals outlive a test.
std::atomic<int> g_configure_returned{0};

// Gives each input an effect that can be seen in the dialog state: closing ends with result 0, the
// button with 5, and the box changes the caption. The control's number is in the low 16 bits of
// wparam, so the rest is masked off.
intptr_t VORLYN_CDECL FakeProcedure(void* dialog, uint32_t message, uintptr_t wparam, intptr_t) {
  if (message == kDialogMessageClose) g_service->EndDialog(dialog, 0);
  if (message == kDialogMessageCommand && (wparam & 0xFFFF) == 2) g_service->EndDialog(dialog, 5);
  // The box has already changed when the message arrives, so the first click on the unchecked box
  // gives "On".
  if (message == kDialogMessageCommand && (wparam & 0xFFFF) == 1) {
    g_service->SetCaption(dialog, g_service->IsChecked(dialog, 1) ? "On" : "Off");
  }
  return 0;
}

// RunModal() returns only after EndDialog(), so the counter rises once the dialog is over. Without
// a dialog service the function still counts and returns.
uint8_t VORLYN_CDECL FakeConfigure(void*, void*, void*) {
  auto get = reinterpret_cast<GetHostValueFn>(HostInterfaceGetSlot(g_host->block(), kSlotGetHostValue));
  g_service = reinterpret_cast<const DialogService*>(get(kHostValueMainWindow));
  int32_t error = 0;
  if (g_service) g_service->RunModal(g_service->host_data, &kTemplate, &FakeProcedure, &error);
  g_configure_returned.fetch_add(1);
  return 1;
}

class AdminServerTest : public ::testing::Test {
 protected:
  // The host is complete and g_host is set before the server starts, since Start() refuses a null
  // host and CONFIGURE reads g_host.
  AdminServerTest() {
    std::string error;
    // The same file is given as env.log_file below, so the page's log tail shows what the server
    // itself logs.
    log_.Open("smtpd.log", /*to_stderr=*/false, &error);
    host_ = std::make_unique<hostkit::HostServices>(log_, hostkit::LocalAddresses(), dir_.path());
    host_->Install();
    g_host = host_.get();
    g_configure_returned = 0;
    vorlyn_category_ = host_->stats().CreateCategory("Vorlyn");
    const int32_t category = vorlyn_category_;
    host_->stats().AddItem(category, "SMTP connections", 100, hostkit::StatisticsStore::kKindCount);
    // The markup in this label must reach the page escaped, all the way from the store.
    host_->stats().AddItem(category, "<b>bold</b>", 101, hostkit::StatisticsStore::kKindCurrent);
    // The 3 that the page, metrics and history tests start from.
    host_->stats().Update(category, 100, 3);
    // Filled member by member: GCC 12 at -O3 reads the nested aggregate's string as maybe
    // uninitialised when the whole environment is one braced temporary.
    AdminEnvironment env;
    env.listen.address = "127.0.0.1";
    // Port 0 lets the system choose, so tests do not collide over a fixed port; the client asks
    // the server for the real one.
    env.listen.port = 0;
    env.token_file = "admin-token";
    env.ports_file = "admin.ports";
    env.log_file = "smtpd.log";
    env.workdir = dir_.path();
    env.host = host_.get();
    env.daemons = {{"Fake", &FakeConfigure}};
    server_ = std::make_unique<AdminServer>(std::move(env));
    started_ = server_->Start(&error);
    EXPECT_TRUE(started_) << error;
    token_ = dir_.Read("admin-token");
    // The file ends with a line end that is not part of the token and would spoil the
    // Authorization header.
    if (!token_.empty() && token_.back() == '\n') token_.pop_back();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Longer than the server's 20-second long poll, so a poll without a change gets its answer
    // before the client gives up.
    client_->set_read_timeout(30, 0);
  }
  // The server stops while the host is still installed. For tests that have stopped it themselves
  // the second Stop() does nothing.
  ~AdminServerTest() override {
    server_->Stop();
    host_->Uninstall();
  }

  // The secret of a page session that the token opens, as the page's script asks for it.
  std::string OpenSession() {
    // Failure gives an empty string, which callers notice by checking for a length of 64.
    auto res = client_->Post("/api/session", Bearer(), "", "application/x-www-form-urlencoded");
    if (!res || res->status != 200) return "";
    return nlohmann::json::parse(res->body, nullptr, false).value("session", "");
  }
  httplib::Headers Bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Result Get(const std::string& path) { return client_->Get(path.c_str(), Bearer()); }
  httplib::Result Post(const std::string& path, const httplib::Params& params) {
    return client_->Post(path.c_str(), Bearer(), params);
  }
  // Tries up to 5000 times with 1 ms between, so at least 5 seconds, and once more at the end.
  // Conditions that make a request each time can take much longer.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  // False also when the request fails, so it is fit for waiting on something to appear, not for
  // proving that it is absent.
  bool Contains(const std::string& path, const std::string& text) {
    auto res = Get(path);
    return res && res->body.find(text) != std::string::npos;
  }

  // Declaration order matters: destruction runs backwards, so the client and server go before the
  // host, and the host before the log it writes to.
  testing::WorkDir dir_;
  hostkit::HostLog log_;
  std::unique_ptr<hostkit::HostServices> host_;
  std::unique_ptr<AdminServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
  bool started_ = false;
  int32_t vorlyn_category_ = 0;
};

// The token is 64 characters. The mode is masked with 0777 to drop the file type bits, and the log
// is searched for the token after Start() has written its line about the page.
TEST_F(AdminServerTest, TokenFileIsOwnerOnlyAndNeverLogged) {
  ASSERT_TRUE(started_);
  EXPECT_EQ(token_.size(), 64u);
  struct stat st {};
  ASSERT_EQ(stat("admin-token", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_.Read("admin.ports"), "127.0.0.1:" + std::to_string(server_->port()) + "\n");
  const std::string log = dir_.Read("smtpd.log");
  EXPECT_NE(log.find("admin page on http://127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find(token_), std::string::npos) << "the token is in the log";
  auto get = reinterpret_cast<GetHostValueFn>(HostInterfaceGetSlot(host_->block(), kSlotGetHostValue));
  const auto* service = reinterpret_cast<const DialogService*>(get(kHostValueMainWindow));
  ASSERT_NE(service, nullptr) << "GetHostValue(6) hands out the dialog service";
  EXPECT_EQ(service->size, sizeof(DialogService));
}

// Crosses credentials with paths. The public paths answer 200 even with a wrong credential, but a
// foreign Host is refused there too, since the gate checks it first.
TEST_F(AdminServerTest, EveryPathButTheShellNeedsTheTokenOrASessionAsBearer) {
  ASSERT_TRUE(started_);
  // As long as a real token, so the refusal rests on the content and not on the length.
  const std::string wrong(64, '0');
  const std::string session = OpenSession();
  ASSERT_EQ(session.size(), 64u);
  const std::string foreign_host = "evil.example:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    int want;         // for the paths with data
    int want_public;  // for the shell, its script and stylesheet
  } cases[] = {
      {"nothing", {}, 403, 200},
      {"the token", {{"Authorization", "Bearer " + token_}}, 200, 200},
      {"a session", {{"Authorization", "Bearer " + session}}, 200, 200},
      {"the session as the old cookie", {{"Cookie", "vorlyn_admin=" + session}}, 403, 200},
      {"the token as the old cookie", {{"Cookie", "vorlyn_admin=" + token_}}, 403, 200},
      {"wrong bearer", {{"Authorization", "Bearer " + wrong}}, 403, 200},
      {"right token, foreign Host",
       {{"Authorization", "Bearer " + token_}, {"Host", foreign_host}}, 403, 403},
  };
  // The dialog path is asked without since, so it answers at once and does not hold up the loop.
  for (const char* path : {"/api/page", "/metrics", "/api/handlers", "/api/dialog"}) {
    for (const Case& c : cases) {
      auto res = client_->Get(path, c.headers);
      ASSERT_TRUE(res) << path << " " << c.name;
      EXPECT_EQ(res->status, c.want) << path << " " << c.name;
    }
  }
  for (const char* path : {"/", "/admin.js", "/admin.css"}) {
    for (const Case& c : cases) {
      auto res = client_->Get(path, c.headers);
      ASSERT_TRUE(res) << path << " " << c.name;
      EXPECT_EQ(res->status, c.want_public) << path << " " << c.name;
    }
  }
  // The daemon does not exist, so an admitted request ends in 404 and starts no dialog, while 403
  // shows that the gate stopped it earlier.
  for (const Case& c : cases) {
    auto res = client_->Post("/api/configure", c.headers, httplib::Params{{"daemon", "Other"}});
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.want == 200 ? 404 : 403) << "POST " << c.name;
  }
  auto unknown = Get("/no-such-page");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // Without a credential an unknown path looks like any protected one: 403, not 404.
  auto anonymous_unknown = client_->Get("/no-such-page");
  ASSERT_TRUE(anonymous_unknown);
  EXPECT_EQ(anonymous_unknown->status, 403);
}

// The page that a browser's visit gets carries no credential and shows nothing of the
// server; the token in its address is taken by the script, and no cookie is ever set.
TEST_F(AdminServerTest, ShellShowsNothingAndSetsNoCookie) {
  ASSERT_TRUE(started_);
  // With the right token in the address the answer is still the bare shell; the token buys nothing
  // until the script uses it.
  for (const std::string& path : {std::string("/"), "/?token=" + token_}) {
    auto res = client_->Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // One sample each of the data the shell must not show: a statistics label, the working folder,
    // a log line and the token.
    for (const std::string& secret : {std::string("SMTP connections"), dir_.path(),
                                      std::string("admin page on"), token_}) {
      EXPECT_EQ(res->body.find(secret), std::string::npos) << path << " shows " << secret;
    }
    EXPECT_NE(res->body.find("<script src=\"/admin.js\""), std::string::npos);
  }
  // The path is public, but a token that is given and wrong is refused all the same.
  auto wrong = client_->Get(("/?token=" + std::string(64, '0')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  auto script = client_->Get("/admin.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("sessionStorage"), std::string::npos);
  EXPECT_EQ(script->body.find("document.cookie"), std::string::npos);
}

// A session's secret passes the gate elsewhere, so its 403 here comes from the handler, which
// compares with the token alone. That keeps one session from opening others.
TEST_F(AdminServerTest, OnlyTheTokenOpensASession) {
  ASSERT_TRUE(started_);
  const std::string first = OpenSession();
  ASSERT_EQ(first.size(), 64u);
  // Plain hex digits, so the secret needs no escaping in the JSON answer.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, token_);
  EXPECT_NE(OpenSession(), first) << "a fresh session each time";
  struct Case {
    const char* name;
    httplib::Headers headers;
  } refused[] = {
      {"nothing", {}},
      {"a session", {{"Authorization", "Bearer " + first}}},
      {"the token as the old cookie", {{"Cookie", "vorlyn_admin=" + token_}}},
  };
  for (const Case& c : refused) {
    auto res = client_->Post("/api/session", c.headers, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
  }
}

// The session is valid and the daemon exists, so the Origin header is the sole reason for refusal.
// The body tells this 403 from the gate's others, and an empty Configuring() shows that no
// CONFIGURE was started.
TEST_F(AdminServerTest, PostFromAnotherSiteIsRefused) {
  ASSERT_TRUE(started_);
  const httplib::Headers headers = {{"Authorization", "Bearer " + OpenSession()},
                                    {"Origin", "http://evil.example"}};
  auto res = client_->Post("/api/configure", headers, httplib::Params{{"daemon", "Fake"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "Forbidden: request from another site\n");
  EXPECT_EQ(server_->Configuring(), "");
}

// Looks for one fragment of each section: the value 3 set by the fixture, the escaped label, the
// plot, the button for the daemon, and the log line that Start() wrote.
TEST_F(AdminServerTest, PageShowsStatisticsPlotAndDaemonsEscaped) {
  ASSERT_TRUE(started_);
  auto res = Get("/api/page");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos);
  const std::string& page = res->body;
  EXPECT_NE(page.find("<td>SMTP connections</td><td class=\"num\">3</td>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>bold"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"history-plot\">"), std::string::npos);
  EXPECT_NE(page.find("data-daemon=\"Fake\">Configure Fake</button>"), std::string::npos);
  EXPECT_NE(page.find("admin page on http://"), std::string::npos) << "the log tail";
}

TEST_F(AdminServerTest, MetricsAreOpenMetricsText) {
  ASSERT_TRUE(started_);
  auto res = Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  // The name is made from category and label: "Vorlyn" and "SMTP connections" give
  // vorlyn_smtp_connections, and a counter's sample adds _total.
  EXPECT_NE(res->body.find("# TYPE vorlyn_smtp_connections counter\n"
                           "# HELP vorlyn_smtp_connections SMTP connections\n"
                           "vorlyn_smtp_connections_total 3\n"),
            std::string::npos)
      << res->body;
  EXPECT_TRUE(res->body.ends_with("# EOF\n"));
}

// Walks through one dialog from start to end, then opens a second. The requests report only that
// input was accepted; what it did is read back from the dialog state.
TEST_F(AdminServerTest, ConfigureRunsTheDialogThatThePageDrives) {
  ASSERT_TRUE(started_);
  // The order counts. The unknown daemon comes before "Fake" is started, because a running
  // CONFIGURE would turn its 404 into 409. The last step is sure to find the first dialog running,
  // as nothing has closed it.
  struct Step {
    const char* name;
    const char* path;
    httplib::Params params;
    int want;
  } before[] = {
      {"no dialog yet", "/api/dialog/click", {{"id", "1"}}, 409},
      {"unknown daemon", "/api/configure", {{"daemon", "Other"}}, 404},
      {"configure", "/api/configure", {{"daemon", "Fake"}}, 202},
      {"one dialog at a time", "/api/configure", {{"daemon", "Fake"}}, 409},
  };
  for (const Step& s : before) {
    auto res = Post(s.path, s.params);
    ASSERT_TRUE(res) << s.name;
    EXPECT_EQ(res->status, s.want) << s.name << ": " << res->body;
  }
  // The long poll answers once the dialog has opened.
  auto state = Get("/api/dialog?since=0");
  ASSERT_TRUE(state);
  ASSERT_TRUE(Eventually([&] { return Contains("/api/dialog", "\"open\":true"); }));
  EXPECT_TRUE(Contains("/api/dialog", "\"daemon\":\"Fake\""));
  EXPECT_TRUE(Contains("/api/dialog", "\"text\":\"Switch <b>\""));

  // Status 400 is for input that cannot name a control, 404 for a valid number that the dialog
  // lacks. The typed text comes back with CR LF line ends and its accented letter intact after
  // passing through ANSI.
  struct Step2 {
    const char* name;
    const char* path;
    httplib::Params params;
    int want;
    const char* then;  // the dialog state shows this
  } steps[] = {
      {"click the box", "/api/dialog/click", {{"id", "1"}}, 202, "\"caption\":\"On\""},
      {"type", "/api/dialog/text", {{"id", "3"}, {"text", "Sale\ncaf\xc3\xa9\n"}}, 202,
       "\"text\":\"Sale\\r\\ncaf\xc3\xa9\\r\\n\""},
      {"id not a number", "/api/dialog/click", {{"id", "1x"}}, 400, nullptr},
      {"id out of range", "/api/dialog/click", {{"id", "70000"}}, 400, nullptr},
      {"no such control", "/api/dialog/click", {{"id", "9"}}, 404, nullptr},
      {"text without text", "/api/dialog/text", {{"id", "3"}}, 400, nullptr},
      {"Done", "/api/dialog/click", {{"id", "2"}}, 202, "\"open\":false"},
  };
  for (const Step2& s : steps) {
    auto res = Post(s.path, s.params);
    ASSERT_TRUE(res) << s.name;
    EXPECT_EQ(res->status, s.want) << s.name << ": " << res->body;
    if (s.then) {
      // The 202 says only that the input was queued, so the change has to be waited for.
      EXPECT_TRUE(Eventually([&] { return Contains("/api/dialog", s.then); })) << s.name;
    }
  }
  // The value that FakeProcedure() passes to EndDialog() for the button.
  EXPECT_TRUE(Contains("/api/dialog", "\"result\":5"));
  EXPECT_TRUE(Eventually([&] { return g_configure_returned.load() == 1; }));
  // The counter rises a little before the server clears its mark; without waiting for the mark the
  // next configure could still get 409.
  EXPECT_TRUE(Eventually([&] { return server_->Configuring().empty(); }));
  // And again: a new dialog after the first has ended.
  auto again = Post("/api/configure", {{"daemon", "Fake"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 202);
  // The run count tells the new dialog from the old one. The search relies on runs standing
  // directly before open in the JSON.
  ASSERT_TRUE(Eventually([&] { return Contains("/api/dialog", "\"runs\":2,\"open\":true"); }));
  // Ends the dialog by the close message instead of the button, the other way out of
  // FakeProcedure().
  auto close = Post("/api/dialog/close", {});
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status, 202);
  EXPECT_TRUE(Eventually([&] { return g_configure_returned.load() == 2; }));
}

TEST_F(AdminServerTest, StopEndsAnOpenDialogAndItsConfigure) {
  ASSERT_TRUE(started_);
  auto res = Post("/api/configure", {{"daemon", "Fake"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202);
  // Stop() must meet a dialog that is really open, otherwise the test would not show that it ends
  // one.
  ASSERT_TRUE(Eventually([&] { return Contains("/api/dialog", "\"open\":true"); }));
  server_->Stop();
  // Checked without waiting: Stop() joins the CONFIGURE thread, so the count must already be 1.
  EXPECT_EQ(g_configure_returned.load(), 1) << "CONFIGURE returned before Stop() did";
  auto get = reinterpret_cast<GetHostValueFn>(HostInterfaceGetSlot(host_->block(), kSlotGetHostValue));
  EXPECT_EQ(get(kHostValueMainWindow), 0) << "no dialog service after Stop()";
}

}  // namespace
}  // namespace vorlyn::admin

namespace vorlyn::admin {
namespace {

// The exposition as a scraper reads it: every sample belongs to the family declared last
// (its name, or name_total for a counter), each family once, "# EOF" at the end only.
std::string OpenMetricsFault(const std::string& text) {
  // Gives the first fault found, or an empty string. family and type hold the last TYPE line,
  // against which the lines that follow are checked.
  std::set<std::string> families;
  std::string family, type;
  size_t start = 0;
  bool eof = false;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return "no line end at the end";
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Tested before the line is looked at, so even an empty line after the end mark is a fault.
    if (eof) return "text after # EOF";
    if (line == "# EOF") {
      eof = true;
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      // "# TYPE " is 7 characters long, so the name starts at index 7: "# TYPE vorlyn_decisions
      // counter" splits into vorlyn_decisions and counter.
      const size_t space = line.find(' ', 7);
      family = line.substr(7, space - 7);
      type = line.substr(space + 1);
      if (!families.insert(family).second) return "family twice: " + family;
      if (type != "counter" && type != "gauge") return "type " + type;
      continue;
    }
    // Accepted only for the current family; a HELP line for another one falls through to the next
    // check.
    if (line.starts_with("# HELP " + family + " ")) continue;
    if (line.starts_with("#")) return "stray comment: " + line;
    const std::string name = line.substr(0, line.find_first_of("{ "));
    // A sample before any TYPE line fails here too, since family is then still empty.
    if (name != (type == "counter" ? family + "_total" : family)) return "sample " + line;
    // Taken after the last space, so spaces inside label values do no harm. Whole numbers are
    // expected; a decimal point or exponent counts as a fault.
    const std::string value = line.substr(line.rfind(' ') + 1);
    if (value.empty() || value.find_first_not_of("-0123456789") != std::string::npos) {
      return "value " + line;
    }
  }
  return eof ? "" : "no # EOF";
}

// The client sends no credential at all. The steps build on each other: a condition stays until it
// is set again, and one failing condition turns the whole answer to 503.
TEST_F(AdminServerTest, HealthAnswersWithoutTheTokenAndReadinessFollowsTheConditions) {
  ASSERT_TRUE(started_);
  httplib::Client plain("127.0.0.1", server_->port());
  auto health = plain.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  struct Step {
    const char* name;
    std::function<void()> change;
    int want_status;
    std::string want_body;
  } steps[] = {
      {"nothing to wait for", [] {}, 200, "ready\n"},
      {"listening", [this] { host_->readiness().Set("listening", true, "port 25"); }, 200,
       "ready\nok listening: port 25\n"},
      {"a DNS zone fails", [this] {
         // The CR and the LF each come out as a space, so a detail cannot add a line to the
         // answer.
         host_->readiness().Set("dns zone zen.example", false, "SERVFAIL\r\nx");
       }, 503, "not ready\nok listening: port 25\nFAIL dns zone zen.example: SERVFAIL  x\n"},
      {"the zone passes again",
       [this] { host_->readiness().Set("dns zone zen.example", true, "answers"); }, 200,
       "ready\nok listening: port 25\nok dns zone zen.example: answers\n"},
  };
  for (const Step& s : steps) {
    s.change();
    auto res = plain.Get("/readyz");
    ASSERT_TRUE(res) << s.name;
    EXPECT_EQ(res->status, s.want_status) << s.name;
    EXPECT_EQ(res->body, s.want_body) << s.name;
  }
  // Still behind the Host check.
  auto foreign = plain.Get("/readyz", {{"Host", "evil.example:80"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Everything else still needs the token.
  auto history = plain.Get("/api/history");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->status, 403);
}

// Through a tunnel the browser names the tunnel's port, not the server's. From a loopback peer
// that is accepted for localhost, while a foreign name is refused with the same port.
TEST_F(AdminServerTest, TunnelPortInTheHostHeaderFromLoopback) {
  ASSERT_TRUE(started_);
  auto res = client_->Get("/api/handlers", {{"Authorization", "Bearer " + token_},
                                            {"Host", "localhost:18080"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client_->Get("/api/handlers", {{"Authorization", "Bearer " + token_},
                                       {"Host", "evil.example:18080"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

// Values times step, in minutes, is the length of the range: 288 times 5 is 1440 for 24h, 336
// times 30 is 10080 for 7d, and 720 times 180 is 129600 for 90d. 2h is not offered.
TEST_F(AdminServerTest, HistoryRangesAsJson) {
  ASSERT_TRUE(started_);
  struct Case {
    const char* range;
    int status;
    size_t values;
    int64_t step;
  } cases[] = {
      {"1h", 200, 60, 1},     {"6h", 200, 360, 1},   {"24h", 200, 288, 5},
      {"7d", 200, 336, 30},   {"90d", 200, 720, 180}, {"2h", 400, 0, 0},
  };
  for (const Case& c : cases) {
    auto res = Get(std::string("/api/history?range=") + c.range);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    if (c.status != 200) continue;
    const auto json = nlohmann::json::parse(res->body);
    EXPECT_EQ(json["values"].size(), c.values) << c.range;
    EXPECT_EQ(json["step"], c.step) << c.range;
    EXPECT_EQ(json["series"].size(), HistoryStore::kSeries) << c.range;
    EXPECT_EQ(json["series"][0]["key"], "connections");
  }
}

// Refusals and observed refusals must appear as samples of one family, told apart by their rule
// and action labels.
TEST_F(AdminServerTest, MetricsCountDecisionsPerRuleAndStayValid) {
  ASSERT_TRUE(started_);
  const int32_t host = host_->stats().CreateCategory("vorlyn-smtpd");
  host_->stats().AddItem(host, "Recipients refused", 6, hostkit::StatisticsStore::kKindCount);
  host_->stats().AddItem(host, "Observed refusals (-1)", 20, hostkit::StatisticsStore::kKindCount);
  // An item whose name the decisions family would take.
  const int32_t odd = host_->stats().CreateCategory("Vorlyn");
  // By the usual naming this item would be vorlyn_decisions, which is taken; its number 7 is
  // added, giving vorlyn_decisions_7.
  host_->stats().AddItem(odd, "decisions", 7, hostkit::StatisticsStore::kKindCount);
  host_->stats().Update(host, 6, 2);
  host_->stats().Update(host, 20, 5);
  auto res = Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("# TYPE vorlyn_decisions counter\n"
                           "# HELP vorlyn_decisions Decisions on sessions, per rule and action\n"
                           "vorlyn_decisions_total{rule=\"recipient\",action=\"refuse\"} 2\n"
                           "vorlyn_decisions_total{rule=\"plugin\",action=\"observe\"} 5\n"),
            std::string::npos)
      << res->body;
  EXPECT_NE(res->body.find("vorlyn_decisions_7_total 0\n"), std::string::npos) << res->body;
  // Checks the whole text, above all that no family is declared twice.
  EXPECT_EQ(OpenMetricsFault(res->body), "") << res->body;
}

// Counts 7 connections between two samples, restarts, and expects 7 in the plot: neither the 3
// from before nor the running total of 10 may be counted.
TEST_F(AdminServerTest, HistoryIsKeptAcrossARestart) {
  ASSERT_TRUE(started_);
  // The fixture's server keeps no history file and uses the same host and token file, so it makes
  // way for the ones built here.
  server_->Stop();
  const auto make = [this] {
    AdminEnvironment env;
    env.listen.address = "127.0.0.1";
    env.token_file = "admin-token";
    env.log_file = "smtpd.log";
    env.workdir = dir_.path();
    env.host = host_.get();
    env.history_file = "admin.history";
    return std::make_unique<AdminServer>(std::move(env));
  };
  const auto history = [this](AdminServer& server) {
    httplib::Client client("127.0.0.1", server.port());
    // Each Start() writes a new token, so it is read again for the server being asked.
    std::string token = dir_.Read("admin-token");
    if (!token.empty() && token.back() == '\n') token.pop_back();
    return client.Get("/api/history?range=1h", {{"Authorization", "Bearer " + token}});
  };
  std::string error;
  auto first = make();
  ASSERT_TRUE(first->Start(&error)) << error;
  // The request takes a sample before it answers, which fixes the total of 3 as the base. Without
  // it the first sample could already see 10, and no growth would be recorded.
  ASSERT_TRUE(history(*first));  // the 3 connections so far are the starting point
  host_->stats().Update(vorlyn_category_, 100, 7);
  first->Stop();  // the last sample, then saved
  ASSERT_FALSE(dir_.Read("admin.history").empty());
  auto second = make();
  ASSERT_TRUE(second->Start(&error)) << error;
  auto res = history(*second);
  ASSERT_TRUE(res);
  const auto json = nlohmann::json::parse(res->body);
  int64_t sum = 0;
  // Index 0 is the connections series. The sum is used because the minute in which the growth
  // lands is not known.
  for (const auto& v : json["values"]) sum += v[0].get<int64_t>();
  EXPECT_EQ(sum, 7) << res->body;
  second->Stop();
  // A file that is not a history is set aside, logged, and the plot starts empty.
  dir_.Write("admin.history", "garbage\n");
  auto third = make();
  ASSERT_TRUE(third->Start(&error)) << error;
  // Stop() saves a new history under the usual name, so finding the old text in the .bad file
  // shows that it was moved and not overwritten.
  third->Stop();
  EXPECT_EQ(dir_.Read("admin.history.bad"), "garbage\n");
  EXPECT_NE(dir_.Read("smtpd.log").find("admin.history: line 1: not a history file"),
            std::string::npos);
}

}  // namespace
}  // namespace vorlyn::admin
