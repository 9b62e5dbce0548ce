// The site's own DNS lists ("[List:<name>]" sections, asked through dravix) at a stage: the
// lists of the kinds the stage knows are asked at once, a counted list with a Trigger earns
// it, and the summed weight goes through the score rule of section Score. Without dravix, or
// with a dravix that has no lists, nothing is asked and the score is 0. Any thread may call it.
#ifndef VORLYN_EVENTS_DNS_LISTS_H_
#define VORLYN_EVENTS_DNS_LISTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/session.h"
#include "settings/settings.h"

namespace vorlyn::events {

struct DnsListsFinding {
  bool asked = false;     // some list was asked
  int32_t score = 0;      // summed weight of the counted lists
  std::string listed_by;  // the counted lists of positive weight, ", " between names
  std::string txt;        // the TXT record of the first of them that had one
};

// What the score earns. The one place that turns a score into a verdict.
enum class ScoreVerdict { kNone, kRefuse, kAllow };
ScoreVerdict JudgeListScore(int32_t score, const settings::ListScore& rule);

// Asks the lists of the kinds in ask (DRAVIX_ASK_* bits): the client address (not for a
// private one), helo (the greeting's name) and sender (the MAIL FROM domain).
DnsListsFinding AskDnsLists(Session& session, int32_t ask, std::string_view helo,
                            std::string_view sender);

// The reply of a refusal by score: "554 5.7.1 <client> listed by <names>", with the TXT when
// there is one, cut to fit a reply line, control characters removed.
std::string ListRefusalReply(std::string_view client, const DnsListsFinding& finding);

// The score rule at a stage: a refusal goes through rule ListScore of section Rules (enforced:
// the stage's verdict, with the reply, the session's log lines and the connection dropped;
// observed or off: nothing, and the stage goes on); an allow earns trigger W and sets *allowed.
std::optional<int32_t> ApplyListScore(Session& session, const DnsListsFinding& finding,
                                      bool* allowed);

// After calls into dravix: writes the lines it has for the host's log, and brings the zones'
// health into the statistics.
void WriteDravixNotices();

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_DNS_LISTS_H_
