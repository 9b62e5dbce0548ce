#include "admin/admin_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::admin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AdminHttpTest, RequestHeadsWithinTheLimits) {
  HttpLimits limits;
  limits.max_request_line = 64;
  limits.max_header_line = 32;
  limits.max_header_count = 3;
  limits.max_head = 100;
  limits.max_body = 10;
  struct Case {
    const char* name;
    std::string data;
    int want;
  } cases[] = {
      {"complete GET", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
      {"not yet complete", "GET / HTTP/1.1\r\nHost: x\r\n", 0},
      {"request line too long, unfinished", "GET /" + std::string(70, 'a'), 414},
      {"request line too long", "GET /" + std::string(70, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"header line too long, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(40, 'a'), 431},
      {"too many header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", 431},
      {"head too long, unfinished",
       "GET / HTTP/1.1\r\nA: " + std::string(25, 'a') + "\r\nB: " + std::string(25, 'a') +
           "\r\nC: " + std::string(25, 'a') + "\r\n",
       431},
      {"body announced too long", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413},
      {"POST without a length", "POST / HTTP/1.1\r\n\r\n", 411},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"other protocol", "GET / SPDY/3\r\n\r\n", 400},
      {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"folded header line", "GET / HTTP/1.1\r\nA: 1\r\n b\r\n\r\n", 400},
      {"header without a name", "GET / HTTP/1.1\r\n: 1\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    EXPECT_EQ(ParseRequestHead(c.data, limits, &request).status, c.want) << c.name;
  }
  HttpRequest request;
  const std::string post = "POST /p?q=1&t=a%20b HTTP/1.1\r\nContent-Length: 9\r\n\r\nt=x+y%21&";
  const HeadCheck check = ParseRequestHead(post, limits, &request);
  ASSERT_EQ(check.status, 200);
  EXPECT_EQ(check.content_length, 9u);
  request.body = post.substr(check.head_size);
  EXPECT_EQ(request.path, "/p");
  EXPECT_EQ(request.Param("t"), "a b") << "the query comes first";
  EXPECT_EQ(request.Param("q"), "1");
  EXPECT_EQ(request.Header("content-length"), "9");
  request.query.clear();
  EXPECT_EQ(request.Param("t"), "x y!");
  EXPECT_FALSE(request.HasParam("u"));
}

// A raw client, so that a test can be as slow, idle or large as an attacker.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What the server sent until it closed, or until timeout.
  std::string Read(std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class AdminHttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpLimits limits) {
    server_ = std::make_unique<HttpServer>(limits, std::vector<std::pair<std::string, std::string>>{
                                                       {"X-Test", "1"}});
    server_->Get("/", [](const HttpRequest&, HttpResponse& res) { res.Text(200, "hello"); });
    server_->Get(
        "/poll", [](const HttpRequest&, HttpResponse& res) { res.Text(200, "changed"); },
        [this](const HttpRequest&) { return changed_.load(); });
    server_->Post("/echo", [](const HttpRequest& req, HttpResponse& res) {
      res.Text(200, req.Param("text"));
    });
    std::string error;
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_NE(port_, 0) << error;
  }
  // A plain request's answer and how long it took.
  std::string Get(const std::string& path, std::chrono::milliseconds* took = nullptr) {
    const auto start = Clock::now();
    Client c(port_);
    c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string answer = c.Read();
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answer;
  }

  // n clients that each sent text, one after another.
  std::vector<std::unique_ptr<Client>> Clients(int n, const std::string& text) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<Client>(port_));
      clients.back()->Send(text);
      std::this_thread::sleep_for(10ms);
    }
    return clients;
  }

  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
  std::atomic<bool> changed_{false};
};

TEST_F(AdminHttpServerTest, AnswersRoutesOnePerConnection) {
  HttpLimits limits;
  Start(limits);
  const std::string answer = Get("/");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("\r\nX-Test: 1\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello\n")) << answer;
  EXPECT_EQ(StatusLine(Get("/missing")), "HTTP/1.1 404 Not Found");
  Client post(port_);
  post.Send("POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\ntext=a%26b+");
  EXPECT_TRUE(post.Read().ends_with("\r\n\r\na&b \n"));
  // A byte at a time, as a slow client sends.
  Client drip(port_);
  for (char c : std::string("POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\ntext=z")) {
    drip.Send(std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(drip.Read().ends_with("\r\n\r\nz\n"));
  Client wrong_method(port_);
  wrong_method.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(StatusLine(wrong_method.Read()), "HTTP/1.1 405 Method Not Allowed");
}

// A huge header line or a flood of short ones is refused once past the limit: the server
// reads no more than the limit and answers at once.
TEST_F(AdminHttpServerTest, OversizedHeadsAreRefusedEarly) {
  HttpLimits limits;
  Start(limits);
  struct Case {
    const char* name;
    std::string head;
    const char* want;
  } cases[] = {
      {"one endless header line", "GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"many short header lines", "GET / HTTP/1.1\r\n" + [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
         return s;
       }(), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"endless request line", "GET /" + std::string(1 << 20, 'a'), "HTTP/1.1 414 URI Too Long"},
      {"large body", "POST /echo HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    std::thread sender([&] { client.Send(c.head); });  // the server stops reading early
    EXPECT_EQ(StatusLine(client.Read()), c.want) << c.name;
    sender.join();
  }
  EXPECT_EQ(StatusLine(Get("/")), "HTTP/1.1 200 OK");
}

// Idle and slow clients take connection slots but no worker: others are answered at once.
// When all slots are taken, the client that has been sending its request longest makes room;
// a request that takes too long gets 408.
TEST_F(AdminHttpServerTest, IdleAndSlowClientsBlockNobody) {
  HttpLimits limits;
  limits.max_connections = 8;
  limits.workers = 1;
  limits.request_time = 1500ms;
  Start(limits);
  std::vector<std::unique_ptr<Client>> slow = Clients(8, "GET / HTTP/1.1\r\n");  // no more
  std::this_thread::sleep_for(100ms);
  std::chrono::milliseconds took{};
  EXPECT_EQ(StatusLine(Get("/", &took)), "HTTP/1.1 200 OK") << "all 8 slots were taken";
  EXPECT_LT(took, 1000ms);
  EXPECT_EQ(StatusLine(slow[0]->Read(1000ms)), "HTTP/1.1 503 Service Unavailable");
  // The others run out of time.
  EXPECT_EQ(StatusLine(slow[1]->Read(3000ms)), "HTTP/1.1 408 Request Timeout");
  slow.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StatusLine(Get("/")), "HTTP/1.1 200 OK");
}

// When every slot holds a waiting long poll, a newcomer is turned away at once.
TEST_F(AdminHttpServerTest, FullOfParkedPollsTurnsNewcomersAway) {
  HttpLimits limits;
  limits.max_connections = 4;
  limits.max_parked = 4;
  Start(limits);
  std::vector<std::unique_ptr<Client>> polls = Clients(4, "GET /poll HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StatusLine(Get("/")), "HTTP/1.1 503 Service Unavailable");
  changed_ = true;
  for (auto& poll : polls) EXPECT_TRUE(poll->Read(2000ms).ends_with("changed\n"));
}

// Long polls wait without a worker: with one worker and many polls open, other requests are
// answered at once; the polls are answered when the change comes.
TEST_F(AdminHttpServerTest, LongPollsHoldNoWorker) {
  HttpLimits limits;
  limits.workers = 1;
  limits.max_parked = 4;
  limits.long_poll = 10000ms;
  Start(limits);
  std::vector<std::unique_ptr<Client>> polls = Clients(4, "GET /poll HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  std::chrono::milliseconds took{};
  EXPECT_EQ(StatusLine(Get("/", &took)), "HTTP/1.1 200 OK");
  EXPECT_LT(took, 1000ms);
  // One poll more than may wait: answered at once, as a poll that timed out.
  const std::string fifth = Get("/poll", &took);
  EXPECT_TRUE(fifth.ends_with("changed\n"));
  EXPECT_LT(took, 1000ms);
  changed_ = true;
  for (auto& poll : polls) {
    EXPECT_TRUE(poll->Read(2000ms).ends_with("\r\n\r\nchanged\n"));
  }
}

// The gate's three answers: refused outright, public answers only (and the gate's refusal to
// the rest), or every route.
TEST_F(AdminHttpServerTest, GateDecidesWhatARequestReaches) {
  HttpLimits limits;
  server_ = std::make_unique<HttpServer>(limits, std::vector<std::pair<std::string, std::string>>{});
  server_->Gate([](const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/refused") {
      res.Text(403, "refused");
      return Admission::kAnswered;
    }
    if (req.Header("Key") == "good") return Admission::kTrusted;
    res.Text(403, "no key");
    return Admission::kPublic;
  });
  server_->Public("/shell", "text/plain", "shell\n");
  server_->Public("/empty", "", "");
  server_->Get("/", [](const HttpRequest&, HttpResponse& res) { res.Text(200, "hello"); });
  std::string error;
  port_ = server_->Start("127.0.0.1", 0, &error);
  ASSERT_NE(port_, 0) << error;
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"public, no key", "GET /shell HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "shell\n"},
      {"public, key", "GET /shell HTTP/1.1\r\nKey: good\r\n\r\n", "HTTP/1.1 200 OK", "shell\n"},
      {"public without content", "GET /empty HTTP/1.1\r\n\r\n", "HTTP/1.1 204 No Content", ""},
      {"route, no key", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "no key\n"},
      {"route, wrong key", "GET / HTTP/1.1\r\nKey: bad\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "no key\n"},
      {"route, key", "GET / HTTP/1.1\r\nKey: good\r\n\r\n", "HTTP/1.1 200 OK", "hello\n"},
      {"unknown, no key", "GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "no key\n"},
      {"unknown, key", "GET /x HTTP/1.1\r\nKey: good\r\n\r\n", "HTTP/1.1 404 Not Found",
       "404 Not Found\n"},
      {"public path, POST", "POST /shell HTTP/1.1\r\nKey: good\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "405 Method Not Allowed\n"},
      {"refused", "GET /refused HTTP/1.1\r\nKey: good\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "refused\n"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    client.Send(c.request);
    const std::string answer = client.Read();
    EXPECT_EQ(StatusLine(answer), c.status) << c.name;
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + c.body)) << c.name << ": " << answer;
  }
}

// Requests that the gate does not trust never reach the workers or their queue: with the one
// worker busy and its queue full, a crowd of them is answered at once, and the trusted
// request that waits is answered after.
TEST_F(AdminHttpServerTest, UntrustedRequestsTakeNoWorkerAndNoPlaceInTheQueue) {
  HttpLimits limits;
  limits.workers = 1;
  limits.max_queued = 1;
  server_ = std::make_unique<HttpServer>(limits, std::vector<std::pair<std::string, std::string>>{});
  server_->Gate([](const HttpRequest& req, HttpResponse& res) {
    if (req.Header("Key") == "good") return Admission::kTrusted;
    res.Text(403, "no key");
    return Admission::kPublic;
  });
  server_->Public("/shell", "text/plain", std::string(100000, 's'));
  std::atomic<bool> release{false};
  server_->Get("/slow", [&](const HttpRequest&, HttpResponse& res) {
    while (!release) std::this_thread::sleep_for(1ms);
    res.Text(200, "slow");
  });
  std::string error;
  port_ = server_->Start("127.0.0.1", 0, &error);
  ASSERT_NE(port_, 0) << error;
  const std::string trusted = "GET /slow HTTP/1.1\r\nKey: good\r\n\r\n";
  Client busy(port_);
  busy.Send(trusted);
  std::this_thread::sleep_for(100ms);
  Client waiting(port_);
  waiting.Send(trusted);
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 40; ++i) {
    const bool shell = i % 2 == 0;
    Client anonymous(port_);
    anonymous.Send(shell ? "GET /shell HTTP/1.1\r\n\r\n" : "GET /slow HTTP/1.1\r\n\r\n");
    const std::string answer = anonymous.Read(2000ms);
    EXPECT_EQ(StatusLine(answer), shell ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden") << i;
    if (shell) {
      EXPECT_TRUE(answer.ends_with(std::string(100000, 's'))) << "the whole answer";
    }
  }
  Client one_too_many(port_);
  one_too_many.Send(trusted);
  EXPECT_EQ(StatusLine(one_too_many.Read(2000ms)), "HTTP/1.1 503 Service Unavailable")
      << "trusted requests beyond the queue";
  release = true;
  EXPECT_TRUE(busy.Read().ends_with("slow\n"));
  EXPECT_TRUE(waiting.Read().ends_with("slow\n"));
}

// Connections that had their error answer and are only drained make room first, so bad
// requests by the dozen cannot keep out a good one.
TEST_F(AdminHttpServerTest, DrainedConnectionsMakeRoomFirst) {
  HttpLimits limits;
  limits.max_connections = 4;
  Start(limits);
  std::vector<std::unique_ptr<Client>> bad = Clients(4, "BAD\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  std::chrono::milliseconds took{};
  EXPECT_EQ(StatusLine(Get("/", &took)), "HTTP/1.1 200 OK");
  EXPECT_LT(took, 500ms);
  for (auto& client : bad) EXPECT_EQ(StatusLine(client->Read(2000ms)), "HTTP/1.1 400 Bad Request");
}

// A public answer larger than the socket takes at once is written as the client reads,
// without holding up anyone else; a client that stops reading is closed after write_time.
TEST_F(AdminHttpServerTest, LargePublicAnswersAreWrittenAsTheClientReads) {
  const std::string big(32 << 20, 'b');
  const auto start = [&](std::chrono::milliseconds write_time) {
    HttpLimits limits;
    limits.write_time = write_time;
    server_ = std::make_unique<HttpServer>(limits,
                                           std::vector<std::pair<std::string, std::string>>{});
    server_->Public("/big", "text/plain", big);
    server_->Get("/", [](const HttpRequest&, HttpResponse& res) { res.Text(200, "hello"); });
    std::string error;
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_NE(port_, 0) << error;
  };
  start(30000ms);
  {
    Client slow(port_);
    slow.Send("GET /big HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    std::chrono::milliseconds took{};
    EXPECT_EQ(StatusLine(Get("/", &took)), "HTTP/1.1 200 OK");
    EXPECT_LT(took, 500ms);
    EXPECT_TRUE(slow.Read(20000ms).ends_with("\r\n\r\n" + big)) << "the whole answer";
  }
  server_->Stop();
  start(300ms);
  Client stalled(port_);
  stalled.Send("GET /big HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(800ms);
  // What the stalled client's socket holds, then the end: the server has closed it.
  const auto reading = Clock::now();
  const std::string cut = stalled.Read(5000ms);
  EXPECT_LT(Clock::now() - reading, 4000ms) << "the stalled client was closed after write_time";
  EXPECT_LT(cut.size(), big.size());
}

TEST_F(AdminHttpServerTest, ParkedPollEndsAfterItsTime) {
  HttpLimits limits;
  limits.long_poll = 300ms;
  Start(limits);
  std::chrono::milliseconds took{};
  EXPECT_EQ(StatusLine(Get("/poll", &took)), "HTTP/1.1 200 OK");
  EXPECT_GE(took, 250ms);
  // Stop with a poll waiting: it is answered, and Stop returns.
  Client waiting(port_);
  waiting.Send("GET /poll HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  server_->Stop();
  EXPECT_FALSE(waiting.Read(2000ms).empty());
}

}  // namespace
}  // namespace vorlyn::admin
