/*
 * Exercises the host interface as a plug-in would, by fetching slots from the block and calling
 * them through their C signatures. The fixture builds and installs a new HostServices for each of
 * its tests, with one local domain and one user. The last test does without the fixture and drives
 * the session callbacks through a registry of its own.
 */
#include "hostkit/host_services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostkit/session_context.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::hostkit {
namespace {

// The cast checks nothing, so Fn must be the type that belongs to the slot.
template <class Fn>
Fn Slot(HostInterface* block, int slot) {
  return reinterpret_cast<Fn>(HostInterfaceGetSlot(block, slot));
}

// The verdict differs from 0, so the result of Fire shows whether this handler was called.
int32_t VORLYN_CDECL Refuse(int32_t, uint32_t, EventRecord*, void*) { return -1; }

// The block as a plug-in sees it: every slot answers through its C signature.
class HostServicesTest : public ::testing::Test {
 protected:
  HostServicesTest() {
    std::string error;
    log_.Open("host.log", /*to_stderr=*/false, &error);
    LocalAddresses addresses;
    addresses.AddDomain("demo.example");
    addresses.AddUser("demo@demo.example");
    host_ = std::make_unique<HostServices>(log_, addresses, "/srv/vorlyn");
    host_->Install();
  }

  // The order of these members matters: host_ holds a reference to log_, so it is declared after
  // it and destroyed before it. dir_ comes first and outlives both.
  testing::WorkDir dir_;
  HostLog log_;
  std::unique_ptr<HostServices> host_;
};

TEST_F(HostServicesTest, VersionAndValues) {
  HostInterface* block = host_->block();
  EXPECT_EQ(block->major_version, 4);
  EXPECT_EQ(block->minor_version, 5);
  auto value = Slot<GetHostValueFn>(block, kSlotGetHostValue);
  EXPECT_STREQ(reinterpret_cast<const char*>(value(kHostValueBaseDirectory)), "/srv/vorlyn");
  EXPECT_EQ(value(kHostValueMainWindow), 0);
  // The server's observe mode, for the plug-ins to observe their own rules.
  EXPECT_EQ(value(kHostValueObserveMode), 0);
  host_->SetObserveMode(true);
  EXPECT_EQ(value(kHostValueObserveMode), 1);
  // An index that GetHostValue does not know answers 0.
  EXPECT_EQ(value(21), 0);
}

TEST_F(HostServicesTest, AddressOperations) {
  HostInterface* block = host_->block();
  auto lookup = Slot<LookupLocalAddressFn>(block, kSlotLookupLocalAddress);
  auto test = Slot<TestAddressFn>(block, kSlotTestAddress);
  auto extract = Slot<ExtractAddressFn>(block, kSlotExtractAddress);
  // The old contents show that the slots overwrite or empty their out fields.
  char a[128] = "stale", b[128] = "stale", out[256] = "stale";
  // Brackets and case do not matter for the match, and the canonical form comes back.
  EXPECT_EQ(lookup("<Demo@demo.example>", a, b), 1);
  EXPECT_STREQ(a, "demo@demo.example");
  // The domain is local but the user is unknown, hence -1; a foreign domain gives 0. The command
  // text around the address does no harm.
  EXPECT_EQ(lookup("MAIL FROM:<nobody@demo.example>\r\n", a, b), -1);
  EXPECT_EQ(lookup("x@elsewhere.example", a, b), 0);
  EXPECT_STREQ(b, "");
  EXPECT_EQ(lookup(nullptr, a, b), 0);
  // A foreign address passes and one with a blank fails: the form counts, not whether the address
  // is local.
  EXPECT_EQ(test(out, "<a@elsewhere.example>", 256), 1);
  EXPECT_EQ(test(out, "<a b@c>", 256), 0);
  EXPECT_EQ(extract(out, "a@x.example, b@y.example", 0), 12);
  EXPECT_STREQ(out, "a@x.example");
}

TEST_F(HostServicesTest, StatisticsLogAndHandlers) {
  HostInterface* block = host_->block();
  const int32_t category = Slot<StatsCreateCategoryFn>(block, kSlotStatsCreateCategory)("Vorlyn");
  const int32_t item =
      Slot<StatsAddItemFn>(block, kSlotStatsAddItem)(category, "SMTP connections", 100, 0, 0, 1);
  // Updates name the item by category and id, while GetValue takes the number AddItem returned.
  // Two updates of 1 add up to 2 for this kind.
  Slot<StatsUpdateFn>(block, kSlotStatsUpdate)(category, 100, 1);
  Slot<StatsUpdateFn>(block, kSlotStatsUpdate)(category, 100, 1);
  int32_t value = 0;
  EXPECT_EQ(Slot<StatsGetValueFn>(block, kSlotStatsGetValue)(item, &value), 1);
  EXPECT_EQ(value, 2);
  Slot<StatsRemoveCategoryFn>(block, kSlotStatsRemoveCategory)(category);
  EXPECT_EQ(Slot<StatsGetValueFn>(block, kSlotStatsGetValue)(item, &value), 0);

  // The "%s" must come out unchanged, which shows that the text is not used as a format. CR and LF
  // appear as \x0D and \x0A, so the entry stays on one line.
  Slot<WriteLogEntryFn>(block, kSlotWriteLogEntry)(10, 15, "Vorlyn loaded successfully %s\r\n");
  EXPECT_NE(dir_.Read("host.log").find("[10/15] Vorlyn loaded successfully %s\\x0D\\x0A\n"),
            std::string::npos)
      << dir_.Read("host.log");

  auto reg = Slot<RegisterEventHandlerFn>(block, kSlotRegisterEventHandler);
  EXPECT_GT(reg(kModuleSmtpServer, kEventHelo, &Refuse, nullptr), 0);
  EventRecord record{};
  EXPECT_EQ(host_->handlers().Fire(kModuleSmtpServer, kEventHelo, &record), -1);
  Slot<DeregisterEventHandlerFn>(block, kSlotDeregisterEventHandler)(kModuleSmtpServer, kEventHelo,
                                                                     &Refuse);
  EXPECT_EQ(host_->handlers().Fire(kModuleSmtpServer, kEventHelo, &record), 0);
}

TEST(SessionCallbacksTest, AddHeaderAndReadData) {
  SessionLog log;
  SessionRegistry registry;
  SessionRegistry::Install(&registry);
  registry.Add(std::make_shared<SessionContext>(7, log.OpenSession(7)));
  const SessionCallbacks* cb = SessionRegistry::Callbacks();
  // With a null buffer, ReadData only reports the length, here 0 as no header was added yet.
  EXPECT_EQ(cb->ReadData(7, nullptr, 0), 0);
  EXPECT_EQ(cb->AddHeader(7, "X-SMTP-Check: X\r\n", 0), 1);
  // Takes the place of the line before it: afterwards ReadData returns just the "XH" line, 18
  // bytes with CR LF.
  EXPECT_EQ(cb->AddHeader(7, "X-SMTP-Check: XH\r\n", 0), 1);
  EXPECT_EQ(cb->AddHeader(99, "X-Unknown-Session: 1\r\n", 0), 0);
  const std::string want = "X-SMTP-Check: XH\r\n";
  EXPECT_EQ(cb->ReadData(7, nullptr, 0), static_cast<int32_t>(want.size()));
  char buffer[1024];
  // Filled with 'z' so that a missing terminator would show in the comparison.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(cb->ReadData(7, buffer, sizeof buffer), static_cast<int32_t>(want.size()));
  EXPECT_STREQ(buffer, want.c_str());
  char small[6];
  // Six bytes hold five characters and the terminator. The answer is still the full 18, by which a
  // caller can tell that the text was cut.
  EXPECT_EQ(cb->ReadData(7, small, sizeof small), static_cast<int32_t>(want.size()));
  EXPECT_STREQ(small, "X-SMT") << "cut, and still terminated";
  cb->Note(99, "no such session: ignored");
  // The registry is a local object, so it is detached before it goes; cb can still be called and
  // answers 0.
  SessionRegistry::Install(nullptr);
  EXPECT_EQ(cb->AddHeader(7, "X-After: 1", 0), 0) << "no registry installed";
}

}  // namespace
}  // namespace vorlyn::hostkit
