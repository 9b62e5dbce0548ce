/*
 * Checks the listener against the real milter library and kernel, together with the negotiation
 * and settings code around it. The socket tests open a Listener in a temporary folder and look at
 * what it leaves there, without running the library's own loop. The remaining tests need no
 * socket: they feed offers, settings files and address texts to Negotiate, LoadMilterSettings and
 * ParseListenTarget and compare the results.
 */
#include "milter/listener.h"

#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "milter/milter_settings.h"
#include "milter/negotiation.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::milter {
namespace {

TEST(ListenerTest, AcceptedTcpConnectionsCarryNoDelay) {
  testing::WorkDir dir;
  // A name and a version are enough to register; no callbacks are needed, since the library's loop
  // is not run.
  smfiDesc desc{};
  desc.xxfi_name = const_cast<char*>("listener-test");
  desc.xxfi_version = SMFI_VERSION;
  ASSERT_EQ(smfi_register(desc), MI_SUCCESS);
  MilterSettings settings;
  // Port 0 lets the kernel pick a free port, so the test cannot collide with another listener.
  settings.listen = "inet:0@127.0.0.1";
  Listener listener(settings);
  std::string error;
  ASSERT_TRUE(listener.Open(&error)) << error;
  ListenTarget target;
  // Parsing the published address back yields the chosen port and shows that address() keeps the
  // Listen syntax.
  ASSERT_TRUE(ParseListenTarget(listener.address(), &target)) << listener.address();
  ASSERT_GT(target.port, 0);
  EXPECT_EQ(dir.Read("vorlyn-milter.ports"), listener.address() + "\n");

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(target.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection in the listen queue, so connect returns before accept is
  // called and one thread is enough.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Accept as the library would, on its socket.
  const int accepted = accept(FindListeningSocket(target), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  // Nothing set the option on this descriptor, so it can only have come from the listening socket.
  EXPECT_NE(nodelay, 0);
  close(accepted);
  close(client);
  listener.Close();
  // Close removes the ports file, and the missing file reads as empty text.
  EXPECT_EQ(dir.Read("vorlyn-milter.ports"), "");
}

TEST(ListenerTest, AnUnknownSocketGroupIsRefusedBeforeAnythingListens) {
  testing::WorkDir dir;
  MilterSettings settings;
  settings.listen = "unix:group-test.sock";
  settings.socket_group = "no-such-group-here";
  Listener listener(settings);
  std::string error;
  // smfi_register is not needed here, because Open gives up before smfi_opensocket.
  EXPECT_FALSE(listener.Open(&error));
  EXPECT_EQ(error, "SocketGroup: there is no group \"no-such-group-here\"");
  // No socket file may exist, which shows that the group was checked first.
  EXPECT_NE(access("group-test.sock", F_OK), 0);
}

TEST(ListenerTest, NegotiationDropsWhatThePluginDoesNotUse) {
  // All bits set stands for a server that offers every action and step; the result must be just
  // the ones the milter wants.
  const Negotiated all = Negotiate(~0UL, ~0UL);
  EXPECT_EQ(all.actions, SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_SETSYMLIST);
  EXPECT_EQ(all.steps, SMFIP_NOBODY | SMFIP_NOUNKNOWN | SMFIP_NOEOH | SMFIP_NR_HDR |
                           SMFIP_RCPT_REJ);
  EXPECT_TRUE(all.header_no_reply);
  EXPECT_TRUE(all.rejected_recipients);
  // An older server that offers none of the optional steps: headers are answered.
  const Negotiated old = Negotiate(SMFIF_ADDHDRS, SMFIP_NOBODY);
  // The result never goes beyond the offer: of the wanted actions only SMFIF_ADDHDRS is left, and
  // both flags turn false with their steps.
  EXPECT_EQ(old.actions, static_cast<unsigned long>(SMFIF_ADDHDRS));
  EXPECT_EQ(old.steps, static_cast<unsigned long>(SMFIP_NOBODY));
  EXPECT_FALSE(old.header_no_reply);
  EXPECT_FALSE(old.rejected_recipients);
}

TEST(ListenerTest, SettingsReadTheirKeysAndReportBadValues) {
  testing::WorkDir dir;
  dir.Write("milter.ini",
            "[Milter]\nListen=inet:10025@127.0.0.1\nExempt=10.0.0.0/8\nObserve=1\n"
            "BlacklistTTL=60\nSocketMode=0666\nAdminListen=127.0.0.1:8026\n"
            "SocketGroup=postfix\nMaxConnections=50\n");
  std::vector<std::string> problems;
  MilterSettings s = LoadMilterSettings("milter.ini", &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_TRUE(s.admin_listen.has_value());
  EXPECT_EQ(s.admin_listen->address, "127.0.0.1");
  EXPECT_EQ(s.admin_listen->port, 8026);
  EXPECT_EQ(s.listen, "inet:10025@127.0.0.1");
  EXPECT_EQ(s.exempt, "10.0.0.0/8");
  EXPECT_TRUE(s.observe);
  EXPECT_EQ(s.blacklist_ttl, 60);
  EXPECT_EQ(s.socket_mode, 0666);
  EXPECT_EQ(s.socket_group, "postfix");
  EXPECT_EQ(s.max_connections, 50);

  dir.Write("milter.ini",
            "[Milter]\nListen=tcp:25\nObserve=yes\nBlacklistTTL=0\nSocketMode=999\n"
            "AdminListen=0.0.0.0:8026\nMaxConnections=0\n");
  s = LoadMilterSettings("milter.ini", &problems);
  // One problem for each of the six keys. The list was empty after the first load, so the count
  // belongs to this one alone.
  EXPECT_EQ(problems.size(), 6u);
  EXPECT_EQ(s.max_connections, 0);  // worked out at start
  EXPECT_FALSE(s.admin_listen.has_value());  // the page serves loopback only
  // A refused value falls back to the default, not to what the first load read: BlacklistTTL is
  // 1800 again, not 60.
  EXPECT_EQ(s.listen, MilterSettings().listen);
  EXPECT_FALSE(s.observe);
  EXPECT_EQ(s.blacklist_ttl, 1800);
  // 999 has no octal digit in it, so the mode stays at its default.
  EXPECT_EQ(s.socket_mode, 0660);
}

TEST(ListenerTest, ListenTargets) {
  struct Case {
    const char* text;
    bool ok;
    const char* kind;
    int port;
  };
  // "local" is another spelling of "unix", and port 0 is valid. The refused texts have a port
  // above 65535, no host, an empty path and no kind, in that order.
  const Case cases[] = {
      {"unix:/run/vorlyn/milter.sock", true, "unix", 0},
      {"local:milter.sock", true, "unix", 0},
      {"inet:8891@127.0.0.1", true, "inet", 8891},
      {"inet6:8891@::1", true, "inet6", 8891},
      {"inet:0@127.0.0.1", true, "inet", 0},
      {"inet:70000@127.0.0.1", false, "", 0},
      {"inet:8891", false, "", 0},
      {"unix:", false, "", 0},
      {"8891", false, "", 0},
  };
  for (const Case& c : cases) {
    ListenTarget target;
    EXPECT_EQ(ParseListenTarget(c.text, &target), c.ok) << c.text;
    // After a refusal only the return value counts; what the target then holds is left open.
    if (c.ok) {
      EXPECT_EQ(target.kind, c.kind) << c.text;
      EXPECT_EQ(target.port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorlyn::milter
