// The DNS lists a site chooses: sections "[List:<name>]" of "vorlyn.ini" with the keys Zone,
// Query (ip, sender or helo), Codes (a CodeFilter), Weight (-100 to 100) and Trigger (S, X, P
// or N). A section with a bad value or an unknown key is left out with a log line that names
// the section, the key and the reason; the others are used. Read once; plain values.
#ifndef VORLYN_ADDONS_DRAVIX_LIST_CONFIG_H_
#define VORLYN_ADDONS_DRAVIX_LIST_CONFIG_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "addons/dravix/code_filter.h"
#include "addons/dravix/log_sink.h"
#include "support/ini.h"

namespace vorlyn::dravix {

// The most lists used; sections beyond it are left out with a log line.
constexpr size_t kMaxLists = 32;
constexpr int32_t kMaxListWeight = 100;

enum class ListQuery : int32_t { kIp = 1, kSender = 2, kHelo = 4 };

struct DnsList {
  std::string name;  // letters, digits, '.', '-' and '_', at most 32
  std::string zone;  // a normalised host name
  ListQuery query = ListQuery::kIp;
  CodeFilter codes;
  int32_t weight = 1;
  char trigger = 0;  // 'S', 'X', 'P', 'N' or 0
};

// The keys a list section may hold.
std::span<const char* const> ListSectionKeys();

// The lists in the order of their sections.
std::vector<DnsList> ReadDnsLists(const support::IniList& ini, const LogSink& log);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_LIST_CONFIG_H_
