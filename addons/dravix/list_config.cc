/*
 * Turns the flat run of ini entries into checked DnsList records. ReadDnsLists walks the entries
 * and, at the first entry of each list section, gathers every entry with that section name, so the
 * entries of a section need not be adjacent. ApplyKey checks and stores one key at a time in a
 * local record, which joins the result only once its name, its keys and the presence of Zone have
 * passed. Each rejected section costs one log line, and the walk goes on with the next.
 */
#include "addons/dravix/list_config.h"

#include <optional>
#include <span>
#include <string_view>

#include "addons/dravix/query_name.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::dravix {
namespace {

constexpr std::string_view kPrefix = "list:";

// The keys of a list section, in the order ApplyKey tries them.
enum ListKey { kZoneKey, kQueryKey, kCodesKey, kWeightKey, kTriggerKey };
// Indexed by ListKey, so the two must keep the same order; ListSectionKeys hands out this same
// array.
constexpr const char* kListKeys[] = {"Zone", "Query", "Codes", "Weight", "Trigger"};
constexpr size_t kMaxListName = 32;

// Lowers only text, so prefix must already be lower-case: with "List:" as prefix nothing would
// match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, support::LowerAscii(b));
}

bool IsListName(std::string_view name) {
  if (name.empty() || name.size() > kMaxListName) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Applies one key of a section to list; false with *why set when the value is bad.
bool ApplyKey(std::string_view key, const std::string& value, DnsList* list, std::string* why) {
  if (EqualsNoCase(key, kListKeys[kZoneKey])) {
    std::optional<std::string> zone = NormalizeHostName(value);
    if (!zone) {
      *why = "is not a DNS zone name";
      return false;
    }
    // Not empty after a success, since NormalizeHostName refuses an empty text; ReadDnsLists
    // relies on this to tell that Zone is missing.
    list->zone = std::move(*zone);
    return true;
  }
  if (EqualsNoCase(key, kListKeys[kQueryKey])) {
    if (EqualsNoCase(value, "ip")) {
      list->query = ListQuery::kIp;
    } else if (EqualsNoCase(value, "sender")) {
      list->query = ListQuery::kSender;
    } else if (EqualsNoCase(value, "helo")) {
      list->query = ListQuery::kHelo;
    } else {
      *why = "is not ip, sender or helo";
      return false;
    }
    return true;
  }
  if (EqualsNoCase(key, kListKeys[kCodesKey])) {
    std::string error;
    std::optional<CodeFilter> codes = CodeFilter::Parse(value, &error);
    if (!codes) {
      *why = "cannot be read: " + error;
      return false;
    }
    list->codes = std::move(*codes);
    return true;
  }
  if (EqualsNoCase(key, kListKeys[kWeightKey])) {
    int32_t weight = 0;
    if (!support::ParseSettingInt(std::string_view(value), &weight) || weight < -kMaxListWeight ||
        weight > kMaxListWeight) {
      *why = "is not a whole number from -100 to 100";
      return false;
    }
    list->weight = weight;
    return true;
  }
  if (EqualsNoCase(key, kListKeys[kTriggerKey])) {
    if (value.size() == 1 &&
        std::string_view("SXPNsxpn").find(value[0]) != std::string_view::npos) {
      // Clearing bit 0x20 makes an ASCII letter upper-case: 'x' is 0x78 and becomes 0x58, 'X'.
      list->trigger = static_cast<char>(value[0] & ~0x20);
      return true;
    }
    *why = "is not S, X, P or N";
    return false;
  }
  *why = "is not a key of a list section";
  return false;
}

}  // namespace

// The span views an array of static storage, so callers may keep it.
std::span<const char* const> ListSectionKeys() { return kListKeys; }

std::vector<DnsList> ReadDnsLists(const support::IniList& ini, const LogSink& log) {
  std::vector<DnsList> lists;
  std::vector<std::string> seen;  // section names met, lower-cased, used or not
  for (const support::IniEntry& first : ini) {
    if (!StartsWithNoCase(first.Section, kPrefix)) continue;
    const std::string lower = support::LowerAscii(first.Section);
    bool met = false;
    for (const std::string& s : seen) met = met || s == lower;
    if (met) continue;
    // Noted before any check, so a rejected section with several keys is reported once and not
    // again for each of its entries.
    seen.push_back(lower);

    const std::string section = "vorlyn.ini [" + first.Section + "]";
    DnsList list;
    list.name = support::TrimStr(first.Section.substr(kPrefix.size()));
    if (!IsListName(list.name)) {
      log(section +
          ": the list name is not 1 to 32 letters, digits, '.', '-' or '_'; list not "
          "used");
      continue;
    }
    bool good = true;
    for (const support::IniEntry& e : ini) {
      // Compares lower-cased names, so [List:main] and [LIST:MAIN] fill one list; a key given
      // twice keeps its last value.
      if (support::LowerAscii(e.Section) != lower) continue;
      const std::string key = support::TrimStr(e.Key);
      const std::string value = support::TrimStr(e.Value);
      std::string why;
      if (!ApplyKey(key, value, &list, &why)) {
        log(section + " " + key + "=\"" + value + "\" " + why + "; list not used");
        good = false;
        break;
      }
    }
    if (!good) continue;
    if (list.zone.empty()) {
      log(section + " Zone is missing; list not used");
      continue;
    }
    // Tested after the other checks, so a rejected section takes up no place: 32 good sections
    // after two bad ones are all used.
    if (lists.size() >= kMaxLists) {
      log(section + ": more than " + std::to_string(kMaxLists) + " lists; list not used");
      continue;
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace vorlyn::dravix
