/*
 * Runs Replicator channels against a real redis-server process, so pushing, loading, outages and a
 * full queue are tried over actual sockets. A channel hands what it applied and logged to a Sink
 * through two callbacks, and the test waits on that Sink for a condition. What one channel pushes
 * is looked for in the Sink of a second channel with the same prefix. The fixture owns the server
 * and can stop and restart it under running channels. The ParseServer test at the end uses no
 * server.
 */
#include "addons/velmar/replicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addons/velmar/testing/redis_server.h"

namespace vorlyn::velmar {
namespace {

using testing::RedisServer;

// Each kind sets the bit at its own number, so kinds 1 to 5 give bits 1 to 5. kSharedHostBlacklist
// is not in the mask.
constexpr uint32_t kAllKinds = (1u << kSharedBlacklist) | (1u << kSharedWatchAdd) |
                               (1u << kSharedWatchRemove) | (1u << kSharedSubjectSeen) |
                               (1u << kSharedSubjectLearned);

// What one channel applied and logged; waits are bounded so a lost entry fails the test.
class Sink {
 public:
  void Apply(const Record& r) {
    std::lock_guard<std::mutex> lock(mu_);
    applied_.push_back(r);
    cv_.notify_all();
  }
  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred pred, int seconds = 10) {
    // The condition is tested before the first sleep, so entries that came before the call count
    // too. pred runs with mu_ held and must not call back into this Sink, because the mutex is not
    // recursive. On timeout the result is pred's last answer.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(applied_, lines_); });
  }
  std::vector<Record> applied() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so a test can loop over it without the lock while the channel goes on
    // appending.
    return applied_;
  }
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> applied_;
  std::vector<std::string> lines_;
};

class ReplicatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.ok()) << redis_.error(); }

  // The callbacks hold the sink by reference, so it must outlive the channel. The tests declare
  // the sink first, which makes it the last of the two to be destroyed.
  std::unique_ptr<Replicator> Channel(Sink& sink, size_t queue = 100000) {
    Options options;
    EXPECT_TRUE(ParseServer(redis_.address(), &options));
    options.server = redis_.address();
    options.prefix = "test:";
    options.timeout_ms = 500;
    options.queue_limit = queue;
    options.kinds = kAllKinds;
    options.bounds = {21600000, 2700000, 200, 1000000};
    auto channel = std::make_unique<Replicator>(
        options, [&sink](const Record& r) { sink.Apply(r); },
        [&sink](int32_t, const std::string& line) { sink.Log(line); });
    EXPECT_TRUE(channel->Start());
    // Returns after the first log line. The outage test builds on this: with one line already
    // there, it takes a second one as the sign that the connection was lost.
    EXPECT_TRUE(sink.WaitFor([](auto&, auto& lines) { return !lines.empty(); }));
    return channel;
  }

  static Record Blacklisting(const std::string& key) {
    return Record{kSharedBlacklist, 0, key, "", 1800000, 0};
  }

  RedisServer redis_;
};

TEST_F(ReplicatorTest, PushesFromManyThreadsAllReachTheOtherHost) {
  Sink a_sink, b_sink;
  auto a = Channel(a_sink);
  auto b = Channel(b_sink);
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&a, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each push its own valid address, with a last octet from 1 to 250: thread 3 at i =
        // 999 pushes 10.3.3.250. The count of distinct keys below depends on there being no
        // repeats.
        a->Push(Blacklisting("10." + std::to_string(t) + "." + std::to_string(i / 250) + "." +
                             std::to_string(i % 250 + 1)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(b_sink.WaitFor(
      [](auto& applied, auto&) { return applied.size() >= kThreads * kEach; }));
  std::set<std::string> keys;
  for (const Record& r : b_sink.applied()) {
    EXPECT_EQ(r.kind, kSharedBlacklist);
    // ms is the time left as the reader sees it, so it shrinks by the delay on the way; up to ten
    // seconds are allowed.
    EXPECT_GT(r.ms, 1800000 - 10000);
    EXPECT_LE(r.ms, 1800000 + 100);  // two hosts' readings of Redis's clock differ a little
    keys.insert(r.key);
  }
  // The wait above counts entries, which repeats could also fill; 4000 distinct keys show that
  // none was lost.
  EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(a_sink.applied().empty());  // a host does not apply its own additions
  EXPECT_EQ(a->Counts().dropped, 0u);
  // A counts a batch as sent once all its replies are in, which may be after B applied it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (a->Counts().sent < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(a->Counts().sent, static_cast<uint32_t>(kThreads * kEach));
}

TEST_F(ReplicatorTest, OutageIsLoggedOnceAndWhatWasQueuedArrivesAfterIt) {
  Sink a_sink, b_sink;
  auto a = Channel(a_sink);
  auto b = Channel(b_sink);
  redis_.Stop();
  ASSERT_TRUE(a_sink.WaitFor([](auto&, auto& lines) { return lines.size() >= 2; }));
  // Pushed while the server is down, so these 20 can reach b only from a's queue after the
  // restart.
  for (int i = 1; i <= 20; ++i) a->Push(Blacklisting("10.9.0." + std::to_string(i)));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // several failed reconnections
  EXPECT_EQ(a_sink.Count(" lost ("), 1u);
  EXPECT_EQ(a->Counts().outages, 1u);
  EXPECT_FALSE(a->Counts().connected);
  ASSERT_TRUE(redis_.Start()) << redis_.error();
  ASSERT_TRUE(b_sink.WaitFor([](auto& applied, auto&) { return applied.size() >= 20; }, 20));
  ASSERT_TRUE(a_sink.WaitFor([](auto&, auto& lines) {
    return lines.back().find("connected again") != std::string::npos;
  }));
  EXPECT_EQ(a->Counts().dropped, 0u);
}

TEST_F(ReplicatorTest, ReconnectLoadsTheSharedStateAndRefusesHostileValues) {
  // TIME answers with seconds and microseconds on two lines, and the first ten characters are the
  // seconds. Cutting the rest leaves now_ms up to a second behind the server's clock.
  const int64_t now_ms = std::stoll(redis_.Command({"TIME"}).substr(0, 10)) * 1000;
  // The entries are written before the channel exists, so it has to find them by loading. In
  // test:bl the score is the expiry in milliseconds and the member is the key.
  redis_.Command({"ZADD", "test:bl", std::to_string(now_ms + 600000), "192.0.2.1"});
  redis_.Command({"ZADD", "test:bl", std::to_string(now_ms + 600000), "192.0.2.01"});
  redis_.Command({"ZADD", "test:bl", "99999999999999", "192.0.2.2"});
  redis_.Command({"ZADD", "test:bl", std::to_string(now_ms - 1000), "192.0.2.3"});  // expired
  redis_.Command({"HSET", "test:w0:192.0.2.4", "t", std::to_string(now_ms - 1000), "n", "4"});
  redis_.Command({"HSET", "test:w1:192.0.2.5", "t", "x", "n", "4"});  // half-written: skipped
  redis_.Command({"HSET", "test:s:Cheap watches", "t", std::to_string(now_ms), "c", "192.0.2.6",
                  "n", "2"});
  redis_.Command({"ZADD", "test:lf", std::to_string(now_ms), std::string(300, 'x')});
  redis_.Command({"ZADD", "test:lf", std::to_string(now_ms - 5000), "Offer"});
  redis_.Command({"SET", "test:w0:192.0.2.7", "not a hash"});
  Sink sink;
  auto channel = Channel(sink);
  ASSERT_TRUE(sink.WaitFor([](auto& applied, auto&) { return applied.size() >= 4; }));
  std::set<std::string> got;
  for (const Record& r : sink.applied()) {
    got.insert(std::to_string(r.kind) + " " + r.key + r.subject + " " + std::to_string(r.count));
    if (r.kind == kSharedBlacklist) {
      EXPECT_NEAR(static_cast<double>(r.ms), 600000.0, 10000.0);
    }
    if (r.kind == kSharedSubjectLearned) {
      // The age was set to 5000 and grows by the cut-off part of the second and the time to load,
      // so 0 to 10000 is accepted.
      EXPECT_NEAR(static_cast<double>(r.ms), 5000.0, 5000.0);
    }
  }
  // Comparing sets leaves the order of loading open. The expired, half-written and wrongly typed
  // entries must be missing here without adding to the refused count.
  EXPECT_EQ(got, (std::set<std::string>{"1 192.0.2.1 0", "2 192.0.2.4 4",
                                        "4 192.0.2.6Cheap watches 2", "5 Offer 0"}));
  EXPECT_EQ(channel->Counts().refused, 3u);  // 192.0.2.01, the absurd expiry, the long subject
  EXPECT_EQ(sink.Count("from Redis refused"), 3u);
}

TEST_F(ReplicatorTest, FullQueueDropsAndCountsWithoutWaiting) {
  // Stop() keeps the port, so address() below still names a place, but nothing listens there.
  redis_.Stop();
  Sink sink;
  Options options;
  ASSERT_TRUE(ParseServer(redis_.address(), &options));
  options.server = redis_.address();
  options.prefix = "test:";
  options.timeout_ms = 100;
  options.queue_limit = 100;
  options.kinds = kAllKinds;
  options.bounds = {21600000, 2700000, 200, 1000000};
  Replicator channel(options, [&sink](const Record& r) { sink.Apply(r); },
                     [&sink](int32_t, const std::string& line) { sink.Log(line); });
  ASSERT_TRUE(channel.Start());
  const auto started = std::chrono::steady_clock::now();
  int queued = 0;
  // Nothing can leave the queue without a connection, so the first 100 pushes are taken and the
  // other 900 dropped. The key is the same each time, so equal entries are not merged. If each
  // push waited out the 100 ms timeout, the loop would take over a minute instead of under 500 ms.
  for (int i = 0; i < 1000; ++i) queued += channel.Push(Blacklisting("10.8.0.1")) ? 1 : 0;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(queued, 100);
  EXPECT_EQ(channel.Counts().dropped, 900u);
}

TEST(ParseServerTest, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"127.0.0.1:6380", true, "127.0.0.1", 6380, ""},
      {"redis.example", true, "redis.example", 6379, ""},
      {"[::1]:7000", true, "::1", 7000, ""},
      {"/run/redis/redis.sock", true, "", 6379, "/run/redis/redis.sock"},
      {"", false, "", 0, ""},
      {"127.0.0.1:", false, "", 0, ""},
      {"127.0.0.1:70000", false, "", 0, ""},
      {"::1", false, "", 0, ""},
      {"[::1]x", false, "", 0, ""},
      {"host name:1", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    Options o;
    EXPECT_EQ(ParseServer(c.text, &o), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(o.host, c.host) << c.text;
    EXPECT_EQ(o.unix_path, c.path) << c.text;
    // For a socket path the port has no meaning here and is not compared.
    if (o.unix_path.empty()) {
      EXPECT_EQ(o.port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorlyn::velmar
