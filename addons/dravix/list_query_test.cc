/*
 * Drives RunLists through a BlocklistService whose resolver is a FakeResolver, so answers are set
 * by DNS name and lookups can be counted. The fixture sets up six lists: four for addresses, one
 * for sender domains and one for greeting names. Run asks about a client with a fixed sender and
 * greeting at a fixed time, so a repeated call within a test can be answered from the cache. The
 * names set in the resolver carry the client address with its octets reversed.
 */
#include "addons/dravix/list_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addons/dravix/fake_resolver.h"

namespace vorlyn::dravix {
namespace {

constexpr uint64_t kNow = 1000000;

DnsList List(std::string name, std::string zone, int32_t weight, ListQuery query = ListQuery::kIp,
             const char* codes = "") {
  DnsList list;
  list.name = std::move(name);
  list.zone = std::move(zone);
  list.weight = weight;
  list.query = query;
  std::string error;
  list.codes = *CodeFilter::Parse(codes, &error);
  return list;
}

class ListQueryTest : public ::testing::Test {
 protected:
  ListQueryTest() {
    auto resolver = std::make_unique<FakeResolver>();
    // Taken before the move below, which leaves the unique_ptr empty; tests set answers and read
    // counts through it.
    resolver_ = resolver.get();
    service_ = std::make_unique<BlocklistService>(DravixConfig{}, std::move(resolver),
                                                  [](std::string_view) {});
    // The order matters, as tests go by index: lists[4] is dom and usable[0] is strong.
    lists_ = {List("strong", "strong.test", 3),
              List("weak", "weak.test", 2),
              List("codes", "codes.test", 2, ListQuery::kIp, "127.0.0.[2..4]"),
              List("good", "good.test", -5),
              List("dom", "dom.test", 4, ListQuery::kSender),
              List("names", "names.test", 1, ListQuery::kHelo)};
  }
  // An ask of 7 is kIp, kSender and kHelo together (1 + 2 + 4); 1 asks the address lists only.
  ListsResult Run(const std::string& ip, int32_t ask = 7) {
    ListSubject subject;
    subject.ask = ask;
    subject.ip = ip;
    subject.sender = "spam.example";
    subject.helo = "host.example";
    return RunLists(*service_, lists_, subject, kNow);
  }

  FakeResolver* resolver_;
  std::unique_ptr<BlocklistService> service_;
  std::vector<DnsList> lists_;
};

TEST_F(ListQueryTest, ScoreIsTheSumOfTheListsThatCount) {
  const uint32_t kTwo = Ip(127, 0, 0, 2);
  // One client address per case; what each zone answers for it.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, LookupResult>> answers;  // zone, answer
    int32_t want_score;
  } cases[] = {
      {"nothing listed", {}, 0},
      {"one list", {{"strong.test", Address(kTwo, 60)}}, 3},
      {"two lists", {{"strong.test", Address(kTwo, 60)}, {"weak.test", Address(kTwo, 60)}}, 5},
      {"several records count once",
       {{"weak.test", Addresses({kTwo, Ip(127, 0, 0, 3), Ip(127, 0, 0, 4)}, 60)}},
       2},
      {"allow-list takes off",
       {{"weak.test", Address(kTwo, 60)}, {"good.test", Address(kTwo, 60)}},
       -3},
      {"code outside Codes", {{"codes.test", Address(Ip(127, 0, 0, 10), 60)}}, 0},
      {"code inside Codes", {{"codes.test", Address(Ip(127, 0, 0, 4), 60)}}, 2},
      {"a refusal is no allow", {{"good.test", Address(Ip(127, 255, 255, 254), 60)}}, 0},
      {"a foreign answer is no allow", {{"good.test", Address(Ip(10, 0, 0, 2), 60)}}, 0},
      {"a failure is no listing", {{"strong.test", Failure("timed out")}}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ip = "192.0.2." + std::to_string(++n);
    for (const auto& [zone, answer] : c.answers) {
      // The third case sets "3.2.0.192.strong.test" and the same under weak.test; a zone with no
      // answer set counts as not listed.
      resolver_->Set(std::to_string(n) + ".2.0.192." + zone, answer);
    }
    // Only address lists are asked, so dom and names cannot add to the score. The allow-list case
    // gives 2 - 5 = -3.
    EXPECT_EQ(Run(ip, 1).score, c.want_score) << c.name;
  }
}

TEST_F(ListQueryTest, StatesAndKindsAsked) {
  resolver_->Set("1.2.0.192.codes.test", Address(Ip(127, 0, 0, 10), 60));
  resolver_->Set("1.2.0.192.good.test", Address(Ip(127, 255, 255, 252), 60));
  resolver_->Set("1.2.0.192.weak.test", Failure("timed out"));
  resolver_->Set("spam.example.dom.test", Address(Ip(127, 0, 1, 2), 60));
  const ListsResult ip_only = Run("192.0.2.1", 1);
  EXPECT_EQ(ip_only.lists[0].state, ListState::kNotListed);
  EXPECT_EQ(ip_only.lists[1].state, ListState::kFailed);
  EXPECT_EQ(ip_only.lists[2].state, ListState::kOtherCode);
  EXPECT_EQ(ip_only.lists[2].records, std::vector<uint32_t>{Ip(127, 0, 0, 10)});
  EXPECT_EQ(ip_only.lists[3].state, ListState::kErrorAnswer);
  EXPECT_EQ(ip_only.lists[4].state, ListState::kNotAsked);
  EXPECT_EQ(ip_only.lists[5].state, ListState::kNotAsked);
  // An answer is set for the sender, but with ask 1 its name must not even be looked up.
  EXPECT_EQ(resolver_->Lookups("spam.example.dom.test"), 0);

  const ListsResult all = Run("192.0.2.1", 7);
  EXPECT_EQ(all.lists[4].state, ListState::kCounted);
  EXPECT_EQ(all.lists[5].state, ListState::kNotListed);
  // The 4 is dom's weight alone: strong and names are not listed, weak failed, codes gave another
  // code and good refused.
  EXPECT_EQ(all.score, 4);
  EXPECT_EQ(resolver_->Lookups("1.2.0.192.strong.test"), 1);  // the second run from the cache
  // The hits are the four address lists, the failed weak included; dom and names are asked for the
  // first time in this run.
  EXPECT_EQ(all.hits, 4u);
}

TEST_F(ListQueryTest, TxtIsAskedOnlyForCountedListsThatMayRefuse) {
  const uint32_t kTwo = Ip(127, 0, 0, 2);
  resolver_->Set("1.2.0.192.strong.test", Address(kTwo, 60));
  resolver_->Set("1.2.0.192.good.test", Address(kTwo, 60));
  resolver_->Set("1.2.0.192.codes.test", Address(Ip(127, 0, 0, 10), 60));
  resolver_->SetTxt("1.2.0.192.strong.test", "see https://strong.test/q?192.0.2.1");
  const ListsResult first = Run("192.0.2.1", 1);
  EXPECT_EQ(first.lists[0].txt, "see https://strong.test/q?192.0.2.1");
  EXPECT_EQ(resolver_->Lookups("TXT 1.2.0.192.good.test"), 0);   // an allow-list
  EXPECT_EQ(resolver_->Lookups("TXT 1.2.0.192.codes.test"), 0);  // did not count
  EXPECT_EQ(resolver_->Lookups("TXT 1.2.0.192.weak.test"), 0);   // not listed
  const ListsResult again = Run("192.0.2.1", 1);
  EXPECT_EQ(again.lists[0].txt, first.lists[0].txt);
  EXPECT_EQ(resolver_->Lookups("TXT 1.2.0.192.strong.test"), 1);  // from the cache
}

TEST_F(ListQueryTest, AnAddressListAsksAddressesOnlyADomainListDomainsOnly) {
  ListSubject subject;
  subject.ask = 7;
  // Each text is wrong for its kind: a blank fits neither an address nor a host name, the sender
  // is an address, and the brackets rule out the greeting.
  subject.ip = "bad ip";
  subject.sender = "192.0.2.1";
  subject.helo = "[192.0.2.1]";
  const ListsResult result = RunLists(*service_, lists_, subject, kNow);
  for (const ListOutcome& o : result.lists) EXPECT_EQ(o.state, ListState::kNotAsked);
  // With no query left, RunLists returns before it calls the service.
  EXPECT_EQ(resolver_->TotalLookups(), 0);
}

TEST_F(ListQueryTest, UnhealthyZoneIsNotAsked) {
  resolver_->Set("1.2.0.192.strong.test", Address(Ip(127, 0, 0, 2), 60));
  // Only strong is marked unusable; its listing would score 3 if it were asked.
  const std::vector<bool> usable = {false, true, true, true, true, true};
  ListSubject subject;
  subject.ask = 1;
  subject.ip = "192.0.2.1";
  const ListsResult result = RunLists(*service_, lists_, subject, kNow, &usable);
  EXPECT_EQ(result.lists[0].state, ListState::kUnhealthy);
  EXPECT_EQ(result.score, 0);
  EXPECT_EQ(resolver_->Lookups("1.2.0.192.strong.test"), 0);
}

}  // namespace
}  // namespace vorlyn::dravix
