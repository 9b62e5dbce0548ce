/*
 * Drives Replicator channels against a running Redis server and checks what another host applies,
 * refuses, drops and logs. Records enter either through Push on one channel or as commands that
 * plant members and messages in Redis directly; they come out through a Sink, whose Apply and Log
 * are the channel's callbacks. A test waits on the Sink until the expected entries are in, and
 * only then compares records, counters and log lines. Planted data is signed under the prefix
 * "test:" and kSecret, the same values the channels get in their options, so a change to either
 * has to be made on both sides.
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

#include "addons/velmar/record_mac.h"
#include "addons/velmar/testing/redis_server.h"

namespace vorlyn::velmar {
namespace {

using testing::RedisServer;

// A kind's bit sits at the position of its number, so kind 1 is bit 1. kSharedHostBlacklist has no
// bit in this mask.
constexpr uint32_t kAllKinds = (1u << kSharedBlacklist) | (1u << kSharedWatchAdd) |
                               (1u << kSharedWatchRemove) | (1u << kSharedSubjectSeen) |
                               (1u << kSharedSubjectLearned);

// Channels and planted records share this key; a record signed with another one counts as forged.
const std::string kSecret = "test-secret-of-thirty-two-bytes-at-least";

// A stored member as a host writes it, signed with kSecret (or with another secret).
std::string Member(int32_t kind, int32_t list, const std::string& key, const std::string& subject,
                   int64_t time, const std::string& payload, const std::string& secret = kSecret) {
  // The running number gives every member its own id. A sorted set holds equal members only once,
  // so without it two entries with the same payload and time would collapse into one.
  static int sequence = 0;
  // The id needs a named string because SignedFields holds only a view of it, which RecordMac
  // reads later.
  const std::string id = "feedfacefeedface." + std::to_string(++sequence);
  SignedFields f;
  f.kind = kind;
  f.list = list;
  f.key = key;
  f.subject = subject;
  f.time = time;
  // The signed sent value must equal the one StoredMember writes into the text below; both are
  // time here.
  f.sent = time;
  f.id = id;
  return StoredMember(payload, time, id, RecordMac(secret, "test:", f));
}

// What one channel applied and logged; waits are bounded so a lost entry fails the test.
class Sink {
 public:
  // Runs as a channel's callback, possibly while the test's thread reads, so the record is copied
  // in under the lock and a waiting WaitFor is woken to test its condition again.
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
  // The predicate runs with mu_ held and gets the two vectors directly. It must not call applied()
  // or Count(), which lock the same non-recursive mutex. On timeout the result is the predicate's
  // last answer, so an assertion on it fails instead of hanging.
  template <class Pred>
  bool WaitFor(Pred pred, int seconds = 10) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(applied_, lines_); });
  }
  // Returns a copy, so a caller can loop over it while the channel goes on adding.
  std::vector<Record> applied() {
    std::lock_guard<std::mutex> lock(mu_);
    return applied_;
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  // Guards both vectors; cv_ is notified after either one grows.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> applied_;
  std::vector<std::string> lines_;
};

// GoogleTest builds a new fixture for each test, so tests share no Redis data. The channels are
// locals of the test bodies and are therefore gone before redis_ is destroyed.
class ReplicatorTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that did not come up.
  void SetUp() override { ASSERT_TRUE(redis_.ok()) << redis_.error(); }

  // Returns a started channel that has logged at least one line. The sink must be new, since an
  // older line would end the wait at once, and must be declared before the channel: the callbacks
  // hold a reference to it, and locals are destroyed in reverse order.
  std::unique_ptr<Replicator> Channel(Sink& sink, size_t queue = 100000) {
    Options options;
    EXPECT_TRUE(ParseServer(redis_.address(), &options));
    options.server = redis_.address();
    options.prefix = "test:";
    options.timeout_ms = 500;
    options.queue_limit = queue;
    options.kinds = kAllKinds;
    // In order: six hours of time to live, a 45 minute window, 200 bytes of subject, and a count
    // of one million.
    options.bounds = {21600000, 2700000, 200, 1000000};
    options.secret = kSecret;
    auto channel = std::make_unique<Replicator>(
        options, [&sink](const Record& r) { sink.Apply(r); },
        [&sink](int32_t, const std::string& line) { sink.Log(line); });
    EXPECT_TRUE(channel->Start());
    EXPECT_TRUE(sink.WaitFor([](auto&, auto& lines) { return !lines.empty(); }));
    return channel;
  }

  // A listing with 30 minutes left, well inside the six hour bound, so only the key matters to the
  // tests that use it.
  static Record Blacklisting(const std::string& key) {
    return Record{kSharedBlacklist, 0, key, "", 1800000, 0};
  }

  RedisServer redis_;
};

// Checks that concurrent Push calls neither lose nor damage a record on the way to a second
// channel.
TEST_F(ReplicatorTest, PushesFromManyThreadsAllReachTheOtherHost) {
  Sink a_sink, b_sink;
  auto a = Channel(a_sink);
  auto b = Channel(b_sink);
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&a, t] {
      for (int i = 0; i < kEach; ++i) {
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
    // The receiver works out the time left from its own clock reading, so transit takes a little
    // off; ten seconds are allowed for a slow machine.
    EXPECT_GT(r.ms, 1800000 - 10000);
    EXPECT_LE(r.ms, 1800000 + 100);  // two hosts' readings of Redis's clock differ a little
    keys.insert(r.key);
  }
  // The wait above would also be satisfied by duplicates; 4000 different keys prove that each
  // address arrived.
  EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(a_sink.applied().empty());  // a host does not apply its own additions
  // The default queue limit of 100000 is far above the 4000 pushes, so a drop here could not be
  // blamed on a full queue.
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
  // Channel() has already seen the first line, so a second one shows that the loss of the server
  // was noticed before the pushes begin.
  ASSERT_TRUE(a_sink.WaitFor([](auto&, auto& lines) { return lines.size() >= 2; }));
  for (int i = 1; i <= 20; ++i) a->Push(Blacklisting("10.9.0." + std::to_string(i)));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // several failed reconnections
  // The failed reconnections in between must add neither another such line nor another outage.
  EXPECT_EQ(a_sink.Count(" lost ("), 1u);
  EXPECT_EQ(a->Counts().outages, 1u);
  EXPECT_FALSE(a->Counts().connected);
  ASSERT_TRUE(redis_.Start()) << redis_.error();
  // Allows 20 seconds instead of ten, because both channels have to reconnect before the records
  // can get through.
  ASSERT_TRUE(b_sink.WaitFor([](auto& applied, auto&) { return applied.size() >= 20; }, 20));
  ASSERT_TRUE(a_sink.WaitFor([](auto&, auto& lines) {
    return lines.back().find("connected again") != std::string::npos;
  }));
  EXPECT_EQ(a->Counts().dropped, 0u);
}

// Plants valid, out of bounds and forged entries before a channel exists, so all it applies comes
// from the load at connection.
TEST_F(ReplicatorTest, ReconnectLoadsTheSharedStateAndRefusesHostileValues) {
  // Takes the time from Redis, whose clock the records are written on. The first ten characters
  // are the whole seconds: 1700000000 becomes 1700000000000 ms.
  const int64_t now_ms = std::stoll(redis_.Command({"TIME"}).substr(0, 10)) * 1000;
  const std::string soon = std::to_string(now_ms + 600000);
  // For a blacklisting the client is both the signed key and the payload, and the signed time is
  // the expiry.
  auto bl = [&](const std::string& client, int64_t expiry, const std::string& secret = kSecret) {
    return Member(kSharedBlacklist, 0, client, "", expiry, client, secret);
  };
  // The one listing that passes: its score equals its signed expiry and its key is canonical.
  redis_.Command({"ZADD", "test:bl", soon, bl("192.0.2.1", now_ms + 600000)});
  redis_.Command({"ZADD", "test:bl", soon, bl("192.0.2.01", now_ms + 600000)});  // spelling
  redis_.Command({"ZADD", "test:bl", "99999999999999", bl("192.0.2.2", 99999999999999)});
  // Expects an expired entry to be passed over quietly: it is neither among the applied records
  // nor in the refusal counts below.
  redis_.Command({"ZADD", "test:bl", std::to_string(now_ms - 1000),
                  bl("192.0.2.3", now_ms - 1000)});  // expired
  // Forged: unsigned, signed with another secret, a signed member moved to a later expiry.
  redis_.Command({"ZADD", "test:bl", soon, "192.0.2.11"});
  redis_.Command({"ZADD", "test:bl", soon, bl("192.0.2.12", now_ms + 600000, std::string(40, 'x'))});
  // The score lies 100 seconds past the signed expiry, so an HMAC computed over the score cannot
  // match.
  redis_.Command({"ZADD", "test:bl", std::to_string(now_ms + 700000), bl("192.0.2.13", now_ms + 600000)});
  // The server's own list is another kind: a plug-in listing copied there is refused.
  for (int i = 0; i < 4; ++i) {
    // Four events with different times must come out as one record with a count of 4.
    const int64_t t = now_ms - 1000 - i;
    redis_.Command({"ZADD", "test:e0:192.0.2.4", std::to_string(t),
                    Member(kSharedWatchAdd, 0, "192.0.2.4", "", t, "")});
  }
  // Lies in the same set as the four valid events and must not raise their count to 5.
  redis_.Command({"ZADD", "test:e0:192.0.2.4", std::to_string(now_ms), "forged"});
  // A signed event of another client moved under this one's key.
  redis_.Command({"ZADD", "test:e1:192.0.2.5", std::to_string(now_ms),
                  Member(kSharedWatchAdd, 1, "192.0.2.99", "", now_ms, "")});
  // Here the subject is part of the Redis key and the client is the payload; the two sightings
  // become one record with count 2.
  for (int i = 0; i < 2; ++i) {
    redis_.Command({"ZADD", "test:se:Cheap watches", std::to_string(now_ms - i),
                    Member(kSharedSubjectSeen, 0, "192.0.2.6", "Cheap watches", now_ms - i,
                           "192.0.2.6")});
  }
  // Properly signed but 100 bytes over the subject bound, so it counts as refused and not as
  // forged.
  const std::string long_subject(300, 'x');
  redis_.Command({"ZADD", "test:lf", std::to_string(now_ms),
                  Member(kSharedSubjectLearned, 0, "", long_subject, now_ms, long_subject)});
  redis_.Command({"ZADD", "test:lf", std::to_string(now_ms - 5000),
                  Member(kSharedSubjectLearned, 0, "", "Offer", now_ms - 5000, "Offer")});
  redis_.Command({"ZADD", "test:lf", std::to_string(now_ms), "ation"});  // planted, unsigned
  // Reading a plain string as a sorted set makes Redis answer with an error, and the other keys
  // must load all the same.
  redis_.Command({"SET", "test:e0:192.0.2.7", "not a sorted set"});
  Sink sink;
  auto channel = Channel(sink);
  // The load applies and refuses in one pass: wait for the last refusal too, not only the
  // applied entries, before the counts are read.
  ASSERT_TRUE(sink.WaitFor([](auto& applied, auto& lines) {
    // Nine is the three out of bounds plus the six without a valid HMAC, as checked at the end.
    size_t refusals = 0;
    for (const std::string& l : lines) refusals += l.find("from Redis refused") != std::string::npos;
    return applied.size() >= 4 && refusals >= 9;
  }));
  std::set<std::string> got;
  for (const Record& r : sink.applied()) {
    got.insert(std::to_string(r.kind) + " " + r.key + r.subject + " " + std::to_string(r.count));
    if (r.kind == kSharedBlacklist) {
      EXPECT_NEAR(static_cast<double>(r.ms), 600000.0, 10000.0);
    }
    if (r.kind == kSharedSubjectLearned) {
      EXPECT_NEAR(static_cast<double>(r.ms), 5000.0, 5000.0);
    }
  }
  EXPECT_EQ(got, (std::set<std::string>{"1 192.0.2.1 0", "2 192.0.2.4 4",
                                        "4 192.0.2.6Cheap watches 2", "5 Offer 0"}));
  // Out of bounds: 192.0.2.01, the absurd expiry, the long subject.
  EXPECT_EQ(channel->Counts().refused, 3u);
  // Without a valid HMAC: 192.0.2.11 to .13, the forged event, the moved event, "ation".
  EXPECT_EQ(channel->Counts().forged, 6u);
  EXPECT_EQ(sink.Count("from Redis refused"), 9u);
  EXPECT_EQ(sink.Count("refused: no valid HMAC"), 6u);
}

TEST_F(ReplicatorTest, ForgedAndReplayedMessagesAreRefused) {
  Sink a_sink, b_sink;
  auto a = Channel(a_sink);
  auto b = Channel(b_sink);
  // A genuine push first, which shows that b receives and applies messages before the forged ones
  // are sent.
  a->Push(Blacklisting("192.0.2.30"));
  ASSERT_TRUE(b_sink.WaitFor([](auto& applied, auto&) { return applied.size() == 1; }));
  // Forged: the old unsigned form, a signed blacklisting made another kind, another client.
  const std::string channel = "test:events";
  const int64_t now_ms = std::stoll(redis_.Command({"TIME"}).substr(0, 10)) * 1000;
  SignedFields f;
  f.kind = kSharedBlacklist;
  f.key = "192.0.2.31";
  f.time = now_ms + 60000;
  f.sent = now_ms;
  f.id = "0badc0de0badc0de.1";
  const std::string mac = RecordMac(kSecret, "test:", f);
  const std::string good = EncodeMessage(mac, f);
  // Keeps the HMAC of f while the fields change; as it covers them, the altered message must fail.
  SignedFields other_kind = f;
  other_kind.kind = kSharedSubjectLearned;
  other_kind.key = "";
  other_kind.subject = "ation";
  SignedFields other_client = f;
  other_client.key = "192.0.2.32";
  for (const std::string& text :
       {std::string("zz\t1\t192.0.2.33\t99999999999999"), EncodeMessage(mac, other_kind),
        EncodeMessage(mac, other_client)}) {
    redis_.Command({"PUBLISH", channel, text});
  }
  // The two altered messages carried this same id. That this one is still applied shows that a
  // forgery does not use up the id it names.
  redis_.Command({"PUBLISH", channel, good});
  redis_.Command({"PUBLISH", channel, good});  // replayed
  SignedFields stale = f;
  // Written two minutes ago, but with an id of its own and a valid HMAC, so that age is the one
  // reason left to refuse it.
  stale.sent = now_ms - 120000;
  stale.id = "0badc0de0badc0de.2";
  redis_.Command({"PUBLISH", channel, EncodeMessage(RecordMac(kSecret, "test:", stale), stale)});
  // Five refusals: three forged, one replayed, one stale.
  ASSERT_TRUE(b_sink.WaitFor([](auto&, auto& lines) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find("from Redis refused") != std::string::npos;
    return n >= 5;
  }));
  std::set<std::string> keys;
  for (const Record& r : b_sink.applied()) keys.insert(r.key + r.subject);
  EXPECT_EQ(keys, (std::set<std::string>{"192.0.2.30", "192.0.2.31"}));
  EXPECT_EQ(b->Counts().forged, 3u);
  EXPECT_EQ(b->Counts().refused, 2u);  // the replay and the stale one
  EXPECT_EQ(b_sink.Count("message already applied"), 1u);
  EXPECT_EQ(b_sink.Count("message written too long ago"), 1u);
}

// The server is stopped before the channel is built, so nothing can leave the queue. The options
// are set here because Channel() would wait for a log line and uses a longer timeout.
TEST_F(ReplicatorTest, FullQueueDropsAndCountsWithoutWaiting) {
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
  options.secret = kSecret;
  Replicator channel(options, [&sink](const Record& r) { sink.Apply(r); },
                     [&sink](int32_t, const std::string& line) { sink.Log(line); });
  // Start succeeds although no server answers.
  ASSERT_TRUE(channel.Start());
  const auto started = std::chrono::steady_clock::now();
  int queued = 0;
  // The same address is pushed 1000 times and still fills the queue: equal records are not merged,
  // so 100 are taken and 900 dropped.
  for (int i = 0; i < 1000; ++i) queued += channel.Push(Blacklisting("10.8.0.1")) ? 1 : 0;
  // Bounds the whole loop, so a Push that waited for the connection or for room would show up
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(queued, 100);
  EXPECT_EQ(channel.Counts().dropped, 900u);
}

// Covers host with port, the default port 6379, bracketed IPv6 and a socket path, then texts that
// must be refused, such as a port above 65535 or an IPv6 address without brackets.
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
    // After a refusal the contents of the options are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(o.host, c.host) << c.text;
    EXPECT_EQ(o.unix_path, c.path) << c.text;
    // A socket path has no port, so the port in that row is not compared.
    if (o.unix_path.empty()) {
      EXPECT_EQ(o.port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorlyn::velmar
