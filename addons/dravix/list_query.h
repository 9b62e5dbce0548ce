// Asks a site's DNS lists about one client: the lists whose Query the caller asks for are
// looked up together through the query service (one round trip, the cache shared with the
// [DNSBL] zones), each answer's records are held against the list's Codes, and the weights of
// the lists that counted are summed. Several matching records of one list count once. Pure
// besides the service, which is internally locked; any thread may call it.
#ifndef VORLYN_ADDONS_DRAVIX_LIST_QUERY_H_
#define VORLYN_ADDONS_DRAVIX_LIST_QUERY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "addons/dravix/answer_cache.h"
#include "addons/dravix/blocklist_service.h"
#include "addons/dravix/list_config.h"

namespace vorlyn::dravix {

// What is known of the client; an empty text is not asked.
struct ListSubject {
  int32_t ask = 0;  // ListQuery bits: the kinds of list to ask
  std::string ip;
  std::string sender;  // a domain
  std::string helo;    // the greeting's name
};

enum class ListState : int32_t {
  kNotAsked = 0,  // not a kind the caller asked for, or nothing to ask (no such name)
  kNotListed = 1,
  kCounted = 2,      // a record that Codes takes: the weight counts
  kOtherCode = 3,    // listed, but no record that Codes takes
  kErrorAnswer = 4,  // the list's refusal (127.255.255.0/24), a foreign or oversized answer
  kFailed = 5,       // no answer
  kUnhealthy = 6,    // the zone failed its last health probe: its answers are not used
};

struct ListOutcome {
  ListState state = ListState::kNotAsked;
  std::vector<uint32_t> records;  // the answer's records when it was a listing
  std::string txt;                // the listing's TXT, for a counted list of positive weight
};

struct ListsResult {
  std::vector<ListOutcome> lists;  // one per list, in order
  int32_t score = 0;               // summed weight of the counted lists
  size_t dropped = 0;              // expired cache entries removed meanwhile
  size_t hits = 0;                 // answers from the cache
};

// The DNS name to ask for list about subject; empty when there is none.
std::string ListQueryName(const DnsList& list, const ListSubject& subject);

// usable(i): whether list i's zone may be used now (its health); null: all of them.
ListsResult RunLists(BlocklistService& service, const std::vector<DnsList>& lists,
                     const ListSubject& subject, uint64_t now,
                     const std::vector<bool>* usable = nullptr);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_LIST_QUERY_H_
