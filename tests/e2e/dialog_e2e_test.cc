// CONFIGURE through the loaded plug-in, with the test host's dialog service playing the
// administrator: the dialog shows the live switches and signatures, and its clicks change the
// running plug-in and its files.
#include <gtest/gtest.h>

#include <string>

#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"

namespace vorlyn::testing {
namespace {

bool Registered(const TestHost& host, int32_t event) {
  for (const Registration& r : host.registrations()) {
    if (r.event == event) return true;
  }
  return false;
}

TEST(DialogE2e, AdministratorChangesTheRunningPlugin) {
  TestHost host;
  host.work_dir().Write("daemon.ini", "[Daemons]\r\nVorlyn=/srv/vorlyn.so;1100010\r\n");
  host.work_dir().Write("smtpspam.sig", "Sale\r\n");
  ASSERT_TRUE(host.Install("quorrel.so"));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1100010"));
  ASSERT_TRUE(Registered(host, kEventMailFrom));

  TestDialog& dialog = host.dialog();
  dialog.SetScript([&host](TestDialog& d) {
    // As it opens.
    EXPECT_TRUE(d.control(1001).checked);
    EXPECT_TRUE(d.control(1002).checked);
    EXPECT_TRUE(d.control(102).checked);
    EXPECT_TRUE(d.control(106).enabled);
    EXPECT_FALSE(d.control(3).enabled) << "Apply";
    EXPECT_FALSE(d.control(1).enabled) << "Save: the file holds the one signature";
    EXPECT_EQ(d.control(106).text, "Sale\r\n");
    EXPECT_EQ(d.caption(), "Vorlyn Configuration (0% terminated)");

    d.Click(1002);
    EXPECT_FALSE(Registered(host, kEventMailFrom)) << "removed at once";
    d.Type(106, "Sale\r\nCheap watches\r\n");
    d.Click(3);
    EXPECT_FALSE(d.control(3).enabled);
    d.Click(1);
    d.Click(2);
  });
  EXPECT_EQ(host.plugin().configure(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(dialog.runs(), 1);
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_FALSE(Registered(host, kEventMailFrom)) << "Done keeps it removed";
  EXPECT_EQ(host.work_dir().Read("smtpspam.sig"), "Sale\r\nCheap watches\r\n");
  EXPECT_EQ(host.work_dir().Read("daemon.ini"), "[Daemons]\r\nVorlyn=/srv/vorlyn.so;1000010\r\n");

  // The new signature is in force: a session with that subject and a significant trigger.
  TestSession session(host);
  session.SetHostFlags(0x40);
  session.Fire(kEventConnect);
  session.Fire(kEventSessionStart);
  session.Fire(kEventHelo, "EHLO mailhost\r\n");
  session.Fire(kEventHeaderLine, "Subject: Cheap watches 99");
  EXPECT_EQ(session.Fire(kEventDataEnd), -2);
  EXPECT_EQ(session.reply(), "554 Site policy violation, terminating connection.");

  // Opened again, the dialog shows what was saved.
  dialog.SetScript([](TestDialog& d) {
    EXPECT_FALSE(d.control(1002).checked);
    EXPECT_EQ(d.control(106).text, "Sale\r\nCheap watches\r\n");
    EXPECT_FALSE(d.control(1).enabled);
    d.CloseBox();
  });
  EXPECT_EQ(host.plugin().configure(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(dialog.runs(), 2);
}

}  // namespace
}  // namespace vorlyn::testing
