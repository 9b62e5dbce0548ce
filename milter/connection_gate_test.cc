#include "milter/connection_gate.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "milter/milter_settings.h"

namespace vorlyn::milter {
namespace {

using Clock = ConnectionGate::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Pair {
  int ours = -1;    // as the library holds it
  int theirs = -1;  // the peer's end
};

Pair UnixPair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {fds[0], fds[1]};
}

// Loopback TCP connections accepted from one listening socket.
class Loopback {
 public:
  Loopback() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    socklen_t len = sizeof at_;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at_), &len);
  }
  ~Loopback() { close(listener_); }
  Pair Connect() {
    Pair p;
    p.theirs = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(p.theirs, reinterpret_cast<sockaddr*>(&at_), sizeof at_), 0);
    p.ours = accept(listener_, nullptr, nullptr);
    EXPECT_GE(p.ours, 0);
    return p;
  }

 private:
  int listener_ = -1;
  sockaddr_in at_{};
};

// True when the peer's end sees the connection end within a second.
bool PeerSeesEnd(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

void CloseAll(const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    if (p.ours >= 0) close(p.ours);
    if (p.theirs >= 0) close(p.theirs);
  }
}

TEST(ConnectionGateTest, BoundsOpenConnectionsAndCountsThoseTheLibraryClosed) {
  std::vector<std::string> log;
  ConnectionGate gate(3, false, [&](const std::string& text) { log.push_back(text); });
  const Clock::time_point t0 = Clock::now();
  std::vector<Pair> pairs;
  for (int i = 0; i < 3; ++i) {
    pairs.push_back(UnixPair());
    EXPECT_TRUE(gate.Admit(pairs.back().ours, t0));
  }
  Pair extra = UnixPair();
  EXPECT_FALSE(gate.Admit(extra.ours, t0));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "vorlyn-milter: MaxConnections=3 reached: 1 connection closed at once");

  // The library ends one connection; its descriptor number goes to another socket at once.
  close(pairs[1].ours);
  pairs[1].ours = -1;
  Pair reused = UnixPair();
  // Within 50 ms of the last look, the gate does not look again.
  EXPECT_FALSE(gate.Admit(extra.ours, t0 + milliseconds(10)));
  EXPECT_TRUE(gate.Admit(extra.ours, t0 + milliseconds(60)));
  EXPECT_EQ(gate.open_connections(), 3u);
  EXPECT_FALSE(gate.Admit(reused.ours, t0 + milliseconds(200)));

  // Refusals within 10 seconds of a line wait for the next one.
  EXPECT_EQ(log.size(), 1u);
  gate.FlushLog(t0 + seconds(5));
  EXPECT_EQ(log.size(), 1u);
  gate.FlushLog(t0 + seconds(11));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "vorlyn-milter: MaxConnections=3 reached: 2 connections closed at once"
                    " since the last such line");
  gate.FlushLog(t0 + seconds(30));
  EXPECT_EQ(log.size(), 2u);
  pairs.push_back(extra);
  pairs.push_back(reused);
  CloseAll(pairs);
}

TEST(ConnectionGateTest, OnTcpASilentConnectionMakesRoomForANewOne) {
  Loopback loopback;
  std::vector<std::string> log;
  ConnectionGate gate(2, true, [&](const std::string& text) { log.push_back(text); });
  const Clock::time_point t0 = Clock::now();
  Pair talking = loopback.Connect();
  Pair silent = loopback.Connect();
  ASSERT_EQ(send(talking.theirs, "O", 1, 0), 1);
  EXPECT_TRUE(gate.Admit(talking.ours, t0));
  EXPECT_TRUE(gate.Admit(silent.ours, t0 + milliseconds(100)));
  pollfd p{talking.ours, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);  // the byte has arrived

  // Under a second old, a silent connection may still be a mail server about to negotiate.
  Pair early = loopback.Connect();
  EXPECT_FALSE(gate.Admit(early.ours, t0 + milliseconds(900)));
  // Older, it gives way; the one that spoke never does.
  Pair newcomer = loopback.Connect();
  EXPECT_TRUE(gate.Admit(newcomer.ours, t0 + seconds(2)));
  EXPECT_TRUE(PeerSeesEnd(silent.theirs));
  // The newcomer negotiates; now both speak, and the next connection is closed.
  ASSERT_EQ(send(newcomer.theirs, "O", 1, 0), 1);
  pollfd arrived{newcomer.ours, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 1000), 1);
  Pair third = loopback.Connect();
  EXPECT_FALSE(gate.Admit(third.ours, t0 + seconds(4)));
  pollfd still{talking.theirs, POLLIN, 0};
  EXPECT_EQ(poll(&still, 1, 0), 0);
  // Each kind of line comes at once the first time.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "vorlyn-milter: MaxConnections=2 reached: 1 connection closed at once");
  EXPECT_EQ(log[1], "vorlyn-milter: MaxConnections=2 reached: 1 connection that had sent "
                    "nothing closed to make room");
  gate.FlushLog(t0 + seconds(20));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "vorlyn-milter: MaxConnections=2 reached: 1 connection closed at once "
                    "since the last such line");
  CloseAll({talking, silent, early, newcomer, third});
}

TEST(ConnectionGateTest, OnTcpConnectionsQuietForTheTimeoutAreClosed) {
  Loopback loopback;
  std::vector<std::string> log;
  ConnectionGate gate(10, true, [&](const std::string& text) { log.push_back(text); });
  Pair quiet = loopback.Connect();
  Pair busy = loopback.Connect();
  EXPECT_TRUE(gate.Admit(quiet.ours));
  EXPECT_TRUE(gate.Admit(busy.ours));
  EXPECT_EQ(gate.SweepIdle(milliseconds(300)), 0);
  std::this_thread::sleep_for(milliseconds(400));
  ASSERT_EQ(send(busy.theirs, "O", 1, 0), 1);
  pollfd arrived{busy.ours, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 1000), 1);
  EXPECT_EQ(gate.SweepIdle(milliseconds(300)), 1);
  EXPECT_TRUE(PeerSeesEnd(quiet.theirs));
  pollfd still{busy.theirs, POLLIN, 0};
  EXPECT_EQ(poll(&still, 1, 0), 0);
  EXPECT_EQ(gate.open_connections(), 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "vorlyn-milter: 1 connection closed after 0 seconds without a byte either "
                    "way (Timeout)");
  // A unix socket's connections are left to the library.
  ConnectionGate local(10, false, nullptr);
  Pair pair = UnixPair();
  EXPECT_TRUE(local.Admit(pair.ours));
  EXPECT_EQ(local.SweepIdle(milliseconds(0)), 0);
  CloseAll({quiet, busy, pair});
}

TEST(ConnectionGateTest, TheDefaultFitsTheDescriptorLimit) {
  EXPECT_EQ(DefaultMaxConnections(480), 480);
  EXPECT_EQ(DefaultMaxConnections(262112), kMaxConnectionsCap);
  EXPECT_EQ(DefaultMaxConnections(0), 1);
}

}  // namespace
}  // namespace vorlyn::milter
