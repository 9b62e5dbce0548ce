/*
 * Checks the two functions of the DNS list code that need neither a session nor dravix: the score
 * rule and the refusal reply.
 */
#include "events/dns_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::events {
namespace {

TEST(DnsListsTest, ScoreRuleTable) {
  const settings::ListScore off;
  const settings::ListScore both{true, 5, true, -2};
  // The bound of a switched-off side must have no effect: -50 is below the allow value 0 here, and
  // 3200 is above the refuse value 0 in allow_only.
  const settings::ListScore refuse_only{true, 5, false, 0};
  const settings::ListScore allow_only{false, 0, true, -1};
  struct Case {
    const settings::ListScore* rule;
    int32_t score;
    ScoreVerdict want;
  } cases[] = {
      {&off, 100, ScoreVerdict::kNone},         {&off, -100, ScoreVerdict::kNone},
      {&both, 4, ScoreVerdict::kNone},          {&both, 5, ScoreVerdict::kRefuse},
      {&both, 6, ScoreVerdict::kRefuse},        {&both, -1, ScoreVerdict::kNone},
      {&both, -2, ScoreVerdict::kAllow},        {&both, -3, ScoreVerdict::kAllow},
      {&both, 0, ScoreVerdict::kNone},          {&refuse_only, -50, ScoreVerdict::kNone},
      {&refuse_only, 5, ScoreVerdict::kRefuse}, {&allow_only, -1, ScoreVerdict::kAllow},
      {&allow_only, 3200, ScoreVerdict::kNone},
  };
  for (const Case& c : cases) {
    // The score is printed on failure, as the loop would otherwise not show which case broke.
    EXPECT_EQ(JudgeListScore(c.score, *c.rule), c.want) << c.score;
  }
}

TEST(DnsListsTest, RefusalReplyNamesTheListsAndCarriesACleanedTxt) {
  DnsListsFinding finding;
  finding.listed_by = "strong, weak";
  EXPECT_EQ(ListRefusalReply("192.0.2.1", finding), "554 5.7.1 192.0.2.1 listed by strong, weak");
  // CR and LF together must become one blank, and the trailing control character must leave none.
  finding.txt = "see\r\nhttps://lists.example/q?192.0.2.1\x01";
  EXPECT_EQ(ListRefusalReply("192.0.2.1", finding),
            "554 5.7.1 192.0.2.1 listed by strong, weak see https://lists.example/q?192.0.2.1");
  // The text before the TXT takes 43 characters with its blank, so 2043 are cut to 510.
  finding.txt = std::string(2000, 'x');
  EXPECT_EQ(ListRefusalReply("192.0.2.1", finding).size(), 510u);
}

}  // namespace
}  // namespace vorlyn::events
