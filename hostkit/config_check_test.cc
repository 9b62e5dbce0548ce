#include "hostkit/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hostkit/plugin_catalog.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::hostkit {
namespace {

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

CheckReport CheckPlugin() {
  SettingsCatalog catalog;
  AddPluginSettings(&catalog);
  return catalog.Check();
}

TEST(ConfigCheck, EmptyFolderIsClean) {
  testing::WorkDir dir;
  const CheckReport report = CheckPlugin();
  EXPECT_TRUE(report.clean()) << ReportLines(report).front();
  EXPECT_TRUE(Has(report.notes, "vorlyn.ini: not present"));
}

TEST(ConfigCheck, EveryReaderKnowsItsKeys) {
  testing::WorkDir dir;
  // One key of each table: the plug-in's own, the DNS lists', verification's and sharing's,
  // in other letter cases than the tables write them.
  dir.Write("vorlyn.ini",
            "[Blacklist]\nTTL=4\nwatchlist_count=3\n[DNSBL]\nSBL=sbl.test\nIPZone=zen.test\n"
            "TimeoutMs=500\n[Verify]\nCalloutsPerMinute=5\nPort=2525\nServer.mx.test=127.0.0.1\n"
            "[Subjects]\nLearned_Days=3\n");
  dir.Write("MERCURY.INI", "[DOMAINS]\nlocal: example.test\n[MERCURY]\nLogLevel: 25\n");
  const CheckReport report = CheckPlugin();
  EXPECT_TRUE(report.clean()) << ReportLines(report).front();
}

TEST(ConfigCheck, UnknownKeysAndSectionsAndRefusedValues) {
  testing::WorkDir dir;
  dir.Write("vorlyn.ini",
            "[Blacklist]\nTTL=abc\nIPv6_Prefix=8\n[DNSBL]\nIPZon=zen.test\n[Blaklist]\nTTL=1\n"
            "[Verify]\nPort=0\n");
  dir.Write("MERCURY.INI", "[MercuryS]\nCompliance_Exceptions: missing.txt\n");
  const CheckReport report = CheckPlugin();
  const struct {
    const char* text;
  } expected[] = {
      {"vorlyn.ini: [DNSBL] IPZon: unknown key"},
      {"vorlyn.ini: [Blaklist]: unknown section"},
      {"vorlyn.ini: [Blacklist] TTL: \"abc\" is not a number from 0 to 1193"},
      {"vorlyn.ini: [Blacklist] IPv6_Prefix: \"8\" is not a number from 16 to 128"},
      {"vorlyn.ini: [Verify] Port value \"0\""},
      {"MERCURY.INI: [MercuryS] Compliance_Exceptions: the file \"missing.txt\" cannot be read"},
  };
  for (const auto& e : expected) EXPECT_TRUE(Has(report.problems, e.text)) << e.text;
  // The unknown section is named once, not once per key.
  EXPECT_EQ(std::count_if(report.problems.begin(), report.problems.end(),
                          [](const std::string& p) { return p.find("Blaklist") != std::string::npos; }),
            1);
  EXPECT_EQ(report.problems.size(), std::size(expected));
}

TEST(ConfigCheck, SectionFamiliesAreNamedAndKeysChecked) {
  testing::WorkDir dir;
  dir.Write("vorlyn.ini", "[List:local]\nZone=bl.test\nZon=x\n[List:other]\nZone=b.test\n");
  SettingsCatalog catalog;
  catalog.AddFile("vorlyn.ini", '=', false);
  catalog.AddSectionFamily("vorlyn.ini", "List:", "DNS list", {"Zone", "Score*"});
  const CheckReport report = catalog.Check();
  EXPECT_TRUE(Has(report.notes, "vorlyn.ini: [List:local]: DNS list section"));
  EXPECT_TRUE(Has(report.notes, "vorlyn.ini: [List:other]: DNS list section"));
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0], "vorlyn.ini: [List:local] Zon: unknown key");
}

TEST(ConfigCheck, RequiredFileMissing) {
  testing::WorkDir dir;
  SettingsCatalog catalog;
  catalog.AddFile("smtpd.ini", '=', true);
  const CheckReport report = catalog.Check();
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0], "smtpd.ini: missing");
}

}  // namespace
}  // namespace vorlyn::hostkit
