/*
 * Checks the test host itself, calling its operations through the slots of the interface block as
 * a library would and then comparing the answers with what the accessors recorded. Later tests
 * load a small probe library to check the fake clock, the unloading and the failure reports. Each
 * test, or each case of a table, makes its own TestHost, so handles, call counts and the working
 * folder start afresh.
 */
#include "tests/testhost/test_host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/testing/fake_clock.h"

namespace vorlyn::testing {
namespace {

// Host operations as a plug-in reaches them: through the slots of the block.
template <class Fn>
Fn Slot(TestHost& host, int slot) {
  // The cast checks nothing: the caller must name the function type that belongs to the slot.
  return reinterpret_cast<Fn>(HostInterfaceGetSlot(host.interface(), slot));
}

// Two handlers that do nothing. The tests only compare their addresses and never call them.
int32_t VORLYN_CDECL HandlerA(int32_t, uint32_t, EventRecord*, void*) { return 0; }
int32_t VORLYN_CDECL HandlerB(int32_t, uint32_t, EventRecord*, void*) { return 0; }

TEST(TestHostTest, BlockHasVersionAndHostValues) {
  TestHost host;
  // The version is read as raw bytes at its offsets, which checks the layout of the block and not
  // just its fields.
  const auto* bytes = reinterpret_cast<const uint8_t*>(host.interface());
  EXPECT_EQ(bytes[kHostVersionMajorOffset], 4);
  EXPECT_EQ(bytes[kHostVersionMinorOffset], 5);
  host.SetVersion(4, 4);
  EXPECT_EQ(bytes[kHostVersionMinorOffset], 4);

  auto get = Slot<GetHostValueFn>(host, kSlotGetHostValue);
  EXPECT_EQ(get(kHostValueMainWindow), reinterpret_cast<intptr_t>(host.dialog().service()));
  // Copied into a string at once, because SetBaseDirectory below changes the text behind the
  // pointer.
  std::string base = reinterpret_cast<const char*>(get(kHostValueBaseDirectory));
  EXPECT_EQ(base, host.work_dir().path());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(base));
  // Without a slash at the end, callers can append "/name" to the folder.
  EXPECT_NE(base.back(), '/');
  host.SetBaseDirectory("/srv/mail");
  EXPECT_STREQ(reinterpret_cast<const char*>(get(kHostValueBaseDirectory)), "/srv/mail");
}

TEST(TestHostTest, StatisticsKeepTotalsCurrentValuesAndPeaks) {
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<int32_t> updates;
    int32_t want;
  } cases[] = {
      {"count adds up", 1, {1, 1, 1, 2}, 5},
      {"current value is the last", 0, {7, 3}, 3},
      {"peak keeps the highest", 2, {3, 9, 4}, 9},
      {"no updates", 1, {}, 0},
  };
  for (const Case& c : cases) {
    // A fresh host for each case, so id 100 starts at 0 every time and StatValue cannot find an
    // item of an earlier case.
    TestHost host;
    int32_t category = Slot<StatsCreateCategoryFn>(host, kSlotStatsCreateCategory)("Vorlyn");
    ASSERT_GT(category, 0) << c.name;
    const int32_t id = 100;
    int32_t item =
        Slot<StatsAddItemFn>(host, kSlotStatsAddItem)(category, "Label", id, 0, 0, c.kind);
    EXPECT_NE(item, id) << c.name;
    for (int32_t value : c.updates) {
      Slot<StatsUpdateFn>(host, kSlotStatsUpdate)(category, id, value);
    }
    // Starts at -1 so that the case without updates proves the host wrote the 0.
    int32_t got = -1;
    EXPECT_EQ(Slot<StatsGetValueFn>(host, kSlotStatsGetValue)(item, &got), 1) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(host.StatValue(id), c.want) << c.name;
  }
}

TEST(TestHostTest, StatisticsRecordItemsAndRefuseWrongHandles) {
  TestHost host;
  auto create = Slot<StatsCreateCategoryFn>(host, kSlotStatsCreateCategory);
  auto add = Slot<StatsAddItemFn>(host, kSlotStatsAddItem);
  auto update = Slot<StatsUpdateFn>(host, kSlotStatsUpdate);
  auto get_value = Slot<StatsGetValueFn>(host, kSlotStatsGetValue);
  int32_t category = create("Vorlyn");
  int32_t connections = add(category, "SMTP connections", 100, 0, 0, 1);
  int32_t peak = add(category, "Peak", 102, 0, 0, 2);
  EXPECT_NE(connections, peak);
  update(category, 100, 1);
  update(category + 1, 100, 1);  // another category: not this item

  std::vector<StatsItem> items = host.stats_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "SMTP connections");
  EXPECT_EQ(items[0].id, 100);
  EXPECT_EQ(items[0].kind, 1);
  EXPECT_EQ(items[1].id, 102);
  EXPECT_EQ(host.StatValue(100), 1);
  EXPECT_EQ(host.StatValue(999), std::nullopt);
  // Both updates are recorded, although the one for the other category changed no item and the
  // value stayed 1.
  EXPECT_EQ(host.stats_updates().size(), 2u);

  int32_t value = -1;
  EXPECT_EQ(get_value(100, &value), 0) << "the item id is no item handle";
  EXPECT_EQ(value, -1);

  Slot<StatsRemoveCategoryFn>(host, kSlotStatsRemoveCategory)(category);
  EXPECT_TRUE(host.stats_categories().at(0).removed);
  // Only the category was removed, yet the item's handle stops working with it. The handle itself
  // was valid until then.
  EXPECT_EQ(get_value(connections, &value), 0) << "the category is gone";

  host.FailStatsCategory(true);
  EXPECT_EQ(create("Vorlyn"), 0);
}

TEST(TestHostTest, RecordsLogLines) {
  TestHost host;
  auto write = Slot<WriteLogEntryFn>(host, kSlotWriteLogEntry);
  write(10, 15, "Vorlyn: started");
  write(11, 25, "%s%n");  // plain text, never a format
  EXPECT_EQ(host.log(), (std::vector<LogEntry>{{10, 15, "Vorlyn: started"}, {11, 25, "%s%n"}}));
  EXPECT_EQ(host.LogTexts(), (std::vector<std::string>{"Vorlyn: started", "%s%n"}));
}

TEST(TestHostTest, RegistrationCanBeRefusedAndRemoved) {
  TestHost host;
  auto reg = Slot<RegisterEventHandlerFn>(host, kSlotRegisterEventHandler);
  auto dereg = Slot<DeregisterEventHandlerFn>(host, kSlotDeregisterEventHandler);
  int data = 0;
  // Calls are counted, not events: of the four registrations below, the second is refused, and
  // calls 1, 3 and 4 leave three in force.
  host.RefuseRegistration(2);

  EXPECT_NE(reg(kModuleSmtpServer, kEventConnect, &HandlerA, &data), 0);
  EXPECT_EQ(reg(kModuleSmtpServer, kEventHelo, &HandlerA, &data), 0) << "second call refused";
  EXPECT_NE(reg(kModuleSmtpServer, kEventHelo, &HandlerA, &data), 0) << "a retry succeeds";
  EXPECT_NE(reg(kModuleSmtpServer, kEventClose, &HandlerB, &data), 0);
  EXPECT_EQ(host.registrations().size(), 3u);
  ASSERT_TRUE(host.HandlerFor(kEventHelo).has_value());
  EXPECT_EQ(host.HandlerFor(kEventHelo)->data, &data);
  EXPECT_FALSE(host.HandlerFor(kEventHelo, 21).has_value()) << "other module";

  dereg(kModuleSmtpServer, kEventClose, &HandlerA);  // wrong handler: nothing removed
  dereg(kModuleSmtpServer, kEventHelo, &HandlerA);
  EXPECT_FALSE(host.HandlerFor(kEventHelo).has_value());
  EXPECT_TRUE(host.HandlerFor(kEventClose).has_value());
  EXPECT_TRUE(host.HandlerFor(kEventConnect).has_value());

  // The removal that matched nothing is listed too, so a test can tell a wrong deregistration from
  // one that never came.
  std::vector<Removal> removals = host.removals();
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[0].event, kEventClose);
  EXPECT_FALSE(removals[0].found);
  EXPECT_EQ(removals[1].event, kEventHelo);
  EXPECT_TRUE(removals[1].found);
}

TEST(TestHostTest, AnswersAndRecordsAddressQueries) {
  TestHost host;
  host.AddLocalUser("postmaster@example.test");
  // The host writes up to 128 bytes into each lookup field and up to 255 into the extracted
  // address, so the buffers must not be smaller.
  char a[128], b[128], out[256];
  auto lookup = Slot<LookupLocalAddressFn>(host, kSlotLookupLocalAddress);
  EXPECT_EQ(lookup("<postmaster@example.test>", a, b), 1);
  // Adding a user makes the domain local as well: an unknown name there gives -1, while a foreign
  // domain gives 0. The brackets in the call above do not hinder the match.
  EXPECT_EQ(lookup("nobody@example.test", a, b), -1);
  EXPECT_EQ(lookup("someone@elsewhere.test", a, b), 0);
  EXPECT_EQ(Slot<TestAddressFn>(host, kSlotTestAddress)(out, "x@example.test", 256), 1);
  EXPECT_EQ(Slot<ExtractAddressFn>(host, kSlotExtractAddress)(out, "a@x.test, b@y.test", 0), 9);
  EXPECT_STREQ(out, "a@x.test");
  EXPECT_EQ(host.lookup_calls().size(), 3u);
  EXPECT_EQ(host.test_address_calls(), std::vector<std::string>{"x@example.test"});
  EXPECT_EQ(host.extract_calls(), std::vector<std::string>{"a@x.test, b@y.test"});
}

// The clock seam: a library binds GetTickCount64 by name when it loads, and the test
// executable exports one, so the fake clock drives the library's clock.
TEST(TestHostTest, LoadedLibraryReadsTheFakeClock) {
  TestHost host;
  ASSERT_TRUE(host.Install("clock_probe.so"));
  LoadedLibrary probe = host.Load("clock_probe.so");
  ASSERT_TRUE(probe.ok());
  using ProbeTicksFn = uint64_t (*)();
  auto ticks = probe.Symbol<ProbeTicksFn>("ProbeTicks");
  ASSERT_NE(ticks, nullptr);

  // The value needs more than 32 bits, so a clock cut to 32 bits on the way would fail here.
  FakeClock::SetTicks(123456789012ull);
  EXPECT_EQ(ticks(), 123456789012ull);
  // 123456789012 + 1500 = 123456790512.
  FakeClock::Advance(1500);
  EXPECT_EQ(ticks(), 123456790512ull);
}

// On Linux /proc/self/maps lists the files mapped into this process, so a loaded library shows up
// there by its path. If the file cannot be read the text is empty and the answer is false.
bool ProcessMaps(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

TEST(TestHostTest, UnloadsLibrariesAndRemovesTheFolderAtTheEnd) {
  // Declared outside the block, since the path is needed after the host is gone. The end of the
  // block runs the destructor under test.
  std::string folder;
  {
    TestHost host;
    folder = host.work_dir().path();
    ASSERT_TRUE(host.InstallAs("clock_probe.so", "probe_copy.so"));
    ASSERT_TRUE(host.Load("probe_copy.so").ok());
    EXPECT_TRUE(ProcessMaps(folder + "/probe_copy.so"));
  }
  EXPECT_FALSE(ProcessMaps(folder + "/probe_copy.so"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(TestHostTest, ReportsMissingLibrariesAndExports) {
  TestHost host;
  // The macro catches the reported failure and passes only if there is exactly one and its message
  // contains the given text.
  EXPECT_NONFATAL_FAILURE(host.Install("no_such_library.so"), "cannot install");
  host.CreateDummyFile("orvik.so");
  // The relative name works because the host made its working folder the current directory.
  EXPECT_TRUE(std::filesystem::is_regular_file("orvik.so"));
  // Declared before the macro, whose statement runs in a scope of its own; a variable made inside
  // it would be gone at the check of ok().
  LoadedLibrary dummy;
  EXPECT_NONFATAL_FAILURE(dummy = host.Load("orvik.so"), "cannot load orvik.so");
  EXPECT_FALSE(dummy.ok());

  ASSERT_TRUE(host.Install("clock_probe.so"));
  LoadedLibrary probe = host.Load("clock_probe.so");
  using Fn = void (*)();
  EXPECT_NONFATAL_FAILURE(probe.Symbol<Fn>("NoSuchExport"), "does not export NoSuchExport");
  // FindSymbol reports no failure for a missing name, unlike Symbol, so it suits checks that
  // expect null.
  EXPECT_EQ(probe.FindSymbol("NoSuchExport"), nullptr);
  EXPECT_EQ(probe.FindSymbol("_ZN6vorlyn7support14GetTickCount64Ev"), nullptr)
      << "internal symbols stay hidden";
}

}  // namespace
}  // namespace vorlyn::testing
