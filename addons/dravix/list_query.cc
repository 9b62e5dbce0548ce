/*
 * Decides what to ask each list, sends the questions in one batch and turns the answers into a
 * state per list and a total score. ListQueryName gives the name for one list; RunLists collects
 * the names, calls LookupNames once, then LookupTxt for a subset. Because skipped lists leave
 * gaps, asked maps position k in queries and answers back to the index of the list.
 */
#include "addons/dravix/list_query.h"

#include <optional>

#include "addons/dravix/query_name.h"

namespace vorlyn::dravix {

std::string ListQueryName(const DnsList& list, const ListSubject& subject) {
  if ((subject.ask & static_cast<int32_t>(list.query)) == 0) return {};
  const std::string* text = &subject.ip;
  if (list.query == ListQuery::kSender) text = &subject.sender;
  if (list.query == ListQuery::kHelo) text = &subject.helo;
  if (text->empty()) return {};
  const std::optional<BlocklistQuery> query = MakeBlocklistQuery(*text, list.zone, list.zone);
  // An address list asks addresses only; a domain list domains only.
  if (!query || query->address != (list.query == ListQuery::kIp)) return {};
  return query->name;
}

ListsResult RunLists(BlocklistService& service, const std::vector<DnsList>& lists,
                     const ListSubject& subject, uint64_t now, const std::vector<bool>* usable) {
  ListsResult result;
  // Each outcome starts as kNotAsked, the state that a list without a name to ask keeps.
  result.lists.resize(lists.size());
  std::vector<BlocklistQuery> queries;
  std::vector<size_t> asked;  // list index of each query
  for (size_t i = 0; i < lists.size(); ++i) {
    std::string name = ListQueryName(lists[i], subject);
    if (name.empty()) continue;
    // Tested after the name, so a list with nothing to ask stays kNotAsked even in an unhealthy
    // zone. Lists past the end of usable count as usable.
    if (usable != nullptr && i < usable->size() && !(*usable)[i]) {
      result.lists[i].state = ListState::kUnhealthy;
      continue;
    }
    queries.push_back(
        BlocklistQuery{std::move(name), lists[i].zone, lists[i].query == ListQuery::kIp});
    asked.push_back(i);
  }
  if (queries.empty()) return result;
  const std::vector<CachedAnswer> answers =
      service.LookupNames(queries, now, &result.dropped, &result.hits);
  for (size_t k = 0; k < asked.size() && k < answers.size(); ++k) {
    const DnsList& list = lists[asked[k]];
    ListOutcome& outcome = result.lists[asked[k]];
    switch (answers[k].status) {
      case AnswerStatus::kNotListed:
        outcome.state = ListState::kNotListed;
        break;
      case AnswerStatus::kRefused:
      case AnswerStatus::kUnusable:
        // Adds nothing to the score, so a refusal from a list of negative weight does not lower
        // it.
        outcome.state = ListState::kErrorAnswer;
        break;
      case AnswerStatus::kFailed:
        outcome.state = ListState::kFailed;
        break;
      case AnswerStatus::kListed: {
        outcome.records = answers[k].records;
        outcome.state = ListState::kOtherCode;
        for (uint32_t record : outcome.records) {
          if (list.codes.Matches(record)) outcome.state = ListState::kCounted;
        }
        // Added after the loop, so three matching records of a list with weight 2 add 2, not 6.
        if (outcome.state == ListState::kCounted) result.score += list.weight;
        break;
      }
    }
  }
  // The operators' explanations of the listings that may refuse: asked only when listed.
  std::vector<std::string> txt_names;
  std::vector<size_t> txt_lists;
  for (size_t k = 0; k < asked.size(); ++k) {
    const size_t i = asked[k];
    if (result.lists[i].state != ListState::kCounted || lists[i].weight <= 0) continue;
    txt_names.push_back(queries[k].name);
    txt_lists.push_back(i);
  }
  if (!txt_names.empty()) {
    const std::vector<std::string> texts = service.LookupTxt(txt_names, now);
    for (size_t k = 0; k < txt_lists.size() && k < texts.size(); ++k) {
      result.lists[txt_lists[k]].txt = texts[k];
    }
  }
  return result;
}

}  // namespace vorlyn::dravix
