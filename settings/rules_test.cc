/*
 * Checks the rule settings from the parsed ini entries to the answers of the lookup functions,
 * without reading a file. Most tests build entries with Ini, pass them to ParseRuleSettings and
 * compare both the resulting fields and the number of warnings, since a refused value must be
 * reported and must also leave its default. The recipient test passes its list directly, and the
 * last test ties the list of keys to enum Rule.
 */
#include "settings/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ini.h"

namespace vorlyn::settings {
namespace {

// Each inner vector must hold three texts: section, key and value.
support::IniList Ini(std::vector<std::vector<std::string>> entries) {
  support::IniList ini;
  for (auto& e : entries) ini.push_back({e[0], e[1], e[2]});
  return ini;
}

RuleMode ModeIn(const RuleSettings& s, Rule r) { return s.modes[static_cast<size_t>(r)]; }

TEST(RuleSettings, DefaultsAreTodaysRules) {
  std::vector<std::string> warnings;
  // Without any entry the result must equal the defaults, and no warning may appear for keys that
  // are merely absent.
  const RuleSettings s = ParseRuleSettings({}, &warnings);
  for (RuleMode m : s.modes) EXPECT_EQ(m, RuleMode::kEnforce);
  EXPECT_EQ(s.enforce_at, EnforceStage::kGreeting);
  EXPECT_EQ(s.submission_ports, (std::vector<int32_t>{587, 2525}));
  EXPECT_EQ(s.recipients, (std::vector<std::string>{"postmaster", "abuse"}));
  EXPECT_TRUE(s.clients.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST(RuleSettings, ModesKeysAndRefusedValues) {
  struct Case {
    const char* name;
    support::IniList ini;
    Rule rule;
    RuleMode want;
    size_t warnings;
  };
  // The cases fix the order of precedence: a rule's own key, then Mode, then enforce. A refused
  // value falls back one step and costs exactly one warning.
  const Case cases[] = {
      {"one rule observed", Ini({{"Rules", "ForgedGreeting", "observe"}}), Rule::kForgedGreeting,
       RuleMode::kObserve, 0},
      {"case and blanks do not matter", Ini({{"rules", "sblatgreeting", " OFF "}}),
       Rule::kSblAtGreeting, RuleMode::kOff, 0},
      {"Mode sets every rule", Ini({{"Rules", "Mode", "observe"}}), Rule::kListScore,
       RuleMode::kObserve, 0},
      {"a rule's own key wins over Mode",
       Ini({{"Rules", "Mode", "observe"}, {"Rules", "SblAtGreeting", "enforce"}}),
       Rule::kSblAtGreeting, RuleMode::kEnforce, 0},
      {"a refused value keeps Mode's",
       Ini({{"Rules", "Mode", "off"}, {"Rules", "DblSender", "maybe"}}), Rule::kDblSender,
       RuleMode::kOff, 1},
      {"a refused Mode keeps enforce", Ini({{"Rules", "Mode", "watch"}}), Rule::kFailedAuth,
       RuleMode::kEnforce, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    const RuleSettings s = ParseRuleSettings(c.ini, &warnings);
    EXPECT_EQ(ModeIn(s, c.rule), c.want);
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

TEST(RuleSettings, StagePortsAndLists) {
  std::vector<std::string> warnings;
  RuleSettings s =
      ParseRuleSettings(Ini({{"Rules", "EnforceAt", "Recipient"},
                             {"Rules", "SubmissionPorts", "587, 8025"},
                             {"Exceptions", "Recipients", "Postmaster, <Legal@Example.NET>"},
                             {"Exceptions", "Clients", "192.0.2.0/24, 2001:db8::/32, x/8"},
                             {"Exceptions", "Senders", "*@partner.example"}}),
                        &warnings);
  EXPECT_EQ(s.enforce_at, EnforceStage::kRecipient);
  EXPECT_EQ(s.submission_ports, (std::vector<int32_t>{587, 8025}));
  EXPECT_EQ(s.recipients, (std::vector<std::string>{"postmaster", "legal@example.net"}));
  // Only the bad network is refused; the two good ones on the same line are kept, unlike a port
  // list, which is taken or refused as a whole.
  ASSERT_EQ(warnings.size(), 1u);  // x/8
  EXPECT_NE(warnings[0].find("x/8"), std::string::npos);
  EXPECT_EQ(s.senders.size(), 1u);

  // The parser appends to the list it is given, so the warnings of the first call must be cleared
  // before the next count.
  warnings.clear();
  s = ParseRuleSettings(
      Ini({{"Rules", "EnforceAt", "data"}, {"Rules", "SubmissionPorts", "587, 70000"}}), &warnings);
  // Both keys are refused, and 587 is not kept from the list that also holds 70000.
  EXPECT_EQ(s.enforce_at, EnforceStage::kGreeting);
  EXPECT_EQ(s.submission_ports, (std::vector<int32_t>{587, 2525}));
  EXPECT_EQ(warnings.size(), 2u);

  // The word "none" and a key with an empty value both empty their list instead of bringing back
  // the default. The null pointer shows that a caller may do without warnings.
  s = ParseRuleSettings(
      Ini({{"Rules", "SubmissionPorts", "none"}, {"Exceptions", "Recipients", ""}}), nullptr);
  EXPECT_TRUE(s.submission_ports.empty());
  EXPECT_TRUE(s.recipients.empty());
}

TEST(RuleSettings, ListsSpanLinesAndACutLineLosesItsLastItem) {
  // What the reader keeps of a line longer than its limit: the first 128 characters.
  std::string line = "Clients=";
  // Each of the first nine items adds 13 characters to the 8 of "Clients=", which makes 125. A
  // limit of 128 therefore leaves "10." of the tenth, a piece that must not be read as a network.
  for (int i = 1; line.size() < 140; ++i) line += "10." + std::to_string(i) + ".2.0/24, ";
  const std::string kept = line.substr(0, support::kIniTextMax);
  std::vector<std::string> warnings;
  // The reader would hand over the key and the value apart, so the 8 characters of "Clients=" are
  // taken off the kept text.
  const RuleSettings s = ParseRuleSettings(
      Ini({{"Exceptions", "Clients", kept.substr(8)}, {"Exceptions", "Clients", "192.0.2.0/24"}}),
      &warnings);
  // The single warning belongs to the cut line; the second line is short and loses nothing.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("split the list"), std::string::npos);
  EXPECT_TRUE(InNetworks(s.clients, "10.1.2.3"));
  EXPECT_TRUE(InNetworks(s.clients, "192.0.2.3"));  // the second line
  // The cut item is not read as a wider network.
  EXPECT_FALSE(InNetworks(s.clients, "10.0.0.1"));
}

TEST(RuleSettings, NetworksMatchByPrefix) {
  // The items are separated by blanks only, and the one without a slash stands for a single
  // address. The /0 network takes in every IPv4 client but no IPv6 client, which is why
  // 2001:db8:2::1 must still fail.
  const RuleSettings s = ParseRuleSettings(
      Ini({{"Exceptions", "Clients", "192.0.2.0/24 198.51.100.7 2001:db8:1::/48 10.0.0.0/0"}}),
      nullptr);
  struct Case {
    const char* ip;
    bool want;
  } cases[] = {{"192.0.2.200", true},      {"192.0.3.1", true /* 10.0.0.0/0: every IPv4 */},
               {"2001:db8:1:ff::1", true}, {"2001:db8:2::1", false},
               {"::ffff:192.0.2.1", true}, {"not an address", false}};
  for (const Case& c : cases) EXPECT_EQ(InNetworks(s.clients, c.ip), c.want) << c.ip;
  const RuleSettings narrow =
      ParseRuleSettings(Ini({{"Exceptions", "Clients", "192.0.2.0/24, 198.51.100.7"}}), nullptr);
  EXPECT_TRUE(InNetworks(narrow.clients, "198.51.100.7"));
  EXPECT_FALSE(InNetworks(narrow.clients, "198.51.100.8"));
  EXPECT_FALSE(InNetworks(narrow.clients, "192.0.3.1"));
  EXPECT_FALSE(InNetworks(narrow.clients, "2001:db8::1"));
}

TEST(RuleSettings, RecipientExceptions) {
  // The list is in lower case, as the parser would leave it; only the address looked up varies in
  // case and brackets.
  const std::vector<std::string> list = {"postmaster", "legal@example.net"};
  EXPECT_TRUE(IsRecipientException(list, "<POSTMASTER@example.net>"));
  EXPECT_TRUE(IsRecipientException(list, "postmaster@other.example"));
  EXPECT_TRUE(IsRecipientException(list, "legal@Example.Net"));
  EXPECT_FALSE(IsRecipientException(list, "legal@other.example"));
  EXPECT_FALSE(IsRecipientException(list, "bob@example.net"));
  EXPECT_FALSE(IsRecipientException(list, "postmaster.x@example.net"));
}

TEST(RuleSettings, EveryKeyIsListedForACheck) {
  const std::vector<RuleKey> keys = RuleSettingKeys();
  // Three general keys, one for each rule and three exception lists.
  EXPECT_EQ(keys.size(), 3 + kRuleCount + 3);
  for (size_t i = 0; i < kRuleCount; ++i) {
    const std::string name = RuleName(static_cast<Rule>(i));
    bool found = false;
    // The name is a std::string, so == compares texts. The section is wrapped in one for the same
    // reason, as two plain pointers would be compared by address.
    for (const RuleKey& k : keys)
      found = found || (k.key == name && std::string(k.section) == "Rules");
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace vorlyn::settings
