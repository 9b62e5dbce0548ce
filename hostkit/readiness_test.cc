/*
 * Drives Readiness through its public calls and renders each Check() as one string, so that order,
 * state and detail are compared together. One test takes conditions and a probe through their
 * changes; the other fills the condition table to its limit.
 */
#include "hostkit/readiness.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

std::string Text(const std::vector<Readiness::Condition>& conditions) {
  std::string out;
  for (const auto& c : conditions) out += (c.ready ? "+" : "-") + c.name + "(" + c.detail + ") ";
  return out;
}

TEST(ReadinessTest, ConditionsAndProbes) {
  Readiness r;
  EXPECT_TRUE(Readiness::AllReady(r.Check())) << "nothing to wait for";
  r.Set("listening", false, "not yet");
  r.Set("zone a", true);
  bool link = false;
  r.AddProbe("sharing", [&link](std::string* detail) {
    *detail = link ? "up" : "down";
    return link;
  });
  EXPECT_EQ(Text(r.Check()), "-listening(not yet) +zone a() -sharing(down) ");
  r.Set("listening", true, "yes");
  EXPECT_FALSE(Readiness::AllReady(r.Check()));
  // The probe holds link by reference, so the next Check() sees the change with no further call on
  // r.
  link = true;
  EXPECT_TRUE(Readiness::AllReady(r.Check()));
  r.Set("zone a", false, "SERVFAIL");
  EXPECT_FALSE(Readiness::AllReady(r.Check()));
  r.Remove("zone a");
  // Remove() takes a probe out by name just as it does a condition.
  r.Remove("sharing");
  EXPECT_EQ(Text(r.Check()), "+listening(yes) ");
  // An exception from a probe must come back as a not-ready answer, not escape Check().
  r.AddProbe("throws", [](std::string*) -> bool { throw 1; });
  EXPECT_EQ(Text(r.Check()), "+listening(yes) -throws(the check failed) ");
}

TEST(ReadinessTest, TableIsBounded) {
  Readiness r;
  for (size_t i = 0; i < Readiness::kMaxConditions; ++i) {
    EXPECT_TRUE(r.Set("zone " + std::to_string(i), true));
  }
  EXPECT_FALSE(r.Set("one more", true));
  EXPECT_TRUE(r.Set("zone 3", false)) << "a known one still changes";
  EXPECT_EQ(r.Check().size(), Readiness::kMaxConditions);
}

}  // namespace
}  // namespace vorlyn::hostkit
