/*
 * Loads the settings from the host's files and from "vorlyn.ini" and answers the handlers'
 * questions about them. Lists, names and rules live in an immutable snapshot that Publish
 * replaces, while single numbers live in atomics of their own. The loaders read and check their
 * input first and publish afterwards, so handlers don't see a half-filled list. Readers take no
 * lock, and two calls in a row may see different snapshots if a reload comes between them.
 */
#include "settings/settings.h"

#include <atomic>
#include <iterator>
#include <span>
#include <memory>
#include <mutex>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "settings/mask_match.h"
#include "settings/own_settings_table.h"
#include "support/host_ini.h"
#include "support/ini.h"
#include "support/ip_address.h"
#include "support/setting_int.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::settings {
namespace {

using host::kLogGeneral;
using host::WriteLog;

// These defaults hold before the first load and after ResetSettings, while a reload takes the
// defaults of the table in own_settings_table.cc. The two sets must agree, in different units: 2
// minutes there are 120000 ms here, and 3 hours are 10800000 ms.
constexpr int32_t kDefaultWatchlistCount = 5;
constexpr uint64_t kDefaultWatchlistTimeMs = 120000;
constexpr int32_t kDefaultSubjectWatchLimit = 50000;
constexpr int32_t kDefaultLearnedLimit = 10000;
constexpr int32_t kDefaultLearnedDays = 7;
constexpr int32_t kDefaultLearnNetworks = 1;
constexpr int32_t kDefaultIPv6Prefix = 64;
constexpr int32_t kDefaultCalloutsPerMinute = 30;
constexpr uint64_t kDayMs = 86400000;
constexpr uint32_t kDefaultBlacklistTtlMs = 10800000;
// 32 lists of weight 100 at most.
constexpr int32_t kMaxListScore = 3200;

// The lists and zone names, as one immutable snapshot. Handlers read the current snapshot in
// place, with no lock and no copy; a change builds a new snapshot and publishes it. A handler
// may still be reading the one it replaced, so every snapshot stays until the library is
// unloaded: they change only at start-up and when the administrator reloads a file.
struct Lists {
  std::vector<std::u16string> own_addresses;
  // The literals of [DOMAINS] left out of own_addresses, one log line each.
  std::vector<std::string> own_addresses_left_out;
  std::vector<std::u16string> primary_servers;
  std::vector<std::u16string> compliance;
  DnsblZones zones;
  ListScore score;
  RuleSettings rules;
};

std::mutex g_mu;  // taken by the writers only
// Guarded by g_mu: every snapshot made, the current one last.
std::vector<std::unique_ptr<const Lists>> g_snapshots;
const Lists kEmptyLists;
// It points at an empty snapshot from the start, so readers need no null test before the first
// load.
std::atomic<const Lists*> g_current{&kEmptyLists};

// The acquire pairs with the release in Publish, so a reader that sees the new pointer also sees
// the finished lists behind it. The reference may be kept beyond the call, because replaced
// snapshots are not freed by a reload.
const Lists& Current() { return *g_current.load(std::memory_order_acquire); }

// Publishes a copy of the current snapshot with change applied.
template <class Change>
void Publish(Change change) {
  // The lock covers the copy as well as the store. Otherwise two writers could start from the same
  // snapshot, and the later one would undo the other's change.
  std::lock_guard<std::mutex> lock(g_mu);
  auto next = std::make_unique<Lists>(Current());
  change(*next);
  g_current.store(next.get(), std::memory_order_release);
  // Moving the owning pointer does not move the snapshot, so the address just published stays
  // valid.
  g_snapshots.push_back(std::move(next));
}

// Each number is independent of the others, so the readers load it with relaxed order and a reload
// may be seen one value at a time.
std::atomic<uint32_t> g_blacklist_ttl_ms{kDefaultBlacklistTtlMs};
std::atomic<int32_t> g_watch_count{kDefaultWatchlistCount};
std::atomic<uint64_t> g_watch_time_ms{kDefaultWatchlistTimeMs};
std::atomic<int32_t> g_subject_watch_limit{kDefaultSubjectWatchLimit};
std::atomic<int32_t> g_learned_limit{kDefaultLearnedLimit};
std::atomic<uint64_t> g_learned_lifetime_ms{kDefaultLearnedDays * kDayMs};
std::atomic<int32_t> g_learn_networks{kDefaultLearnNetworks};
std::atomic<int32_t> g_ipv6_prefix{kDefaultIPv6Prefix};
std::atomic<int32_t> g_callouts_per_minute{kDefaultCalloutsPerMinute};
std::atomic<bool> g_host_observe{false};

// Expects a value already checked against the table's range; nothing is checked again here.
void Apply(OwnSetting id, int32_t value) {
  switch (id) {
    case OwnSetting::kBlacklistTtl:
      // The product is computed in 32 bits, which is why the table stops at 1193 hours. The
      // tracker gets the same lifetime, so that its entries and the plug-in's expire alike.
      g_blacklist_ttl_ms.store(static_cast<uint32_t>(value) * 3600000u);
      if (const host::QuorrelApi* q = host::Quorrel()) {
        q->SetTTL(static_cast<uint32_t>(value) * 3600000u);
      }
      break;
    case OwnSetting::kWatchlistCount:
      g_watch_count.store(value);
      break;
    case OwnSetting::kWatchlistMinutes:
      g_watch_time_ms.store(static_cast<uint64_t>(value) * 60000u);
      break;
    case OwnSetting::kIPv6Prefix:
      g_ipv6_prefix.store(value);
      break;
    case OwnSetting::kCalloutsPerMinute:
      g_callouts_per_minute.store(value);
      break;
    case OwnSetting::kSubjectWatchEntries:
      g_subject_watch_limit.store(value);
      break;
    case OwnSetting::kLearnedMax:
      g_learned_limit.store(value);
      break;
    case OwnSetting::kLearnedDays:
      // This needs 64 bits: 3650 days are 315,360,000,000 ms.
      g_learned_lifetime_ms.store(static_cast<uint64_t>(value) * kDayMs);
      break;
    case OwnSetting::kLearnNetworks:
      g_learn_networks.store(value);
      break;
  }
}


// No configured file, or one that cannot be read, gives an empty list, and the callers publish
// that in place of the previous one. Patterns are stored in upper case because the addresses are
// raised to upper case before the test.
std::vector<std::u16string> ReadComplianceFile() {
  std::vector<std::u16string> patterns;
  const std::string file_name = support::ReadHostIni("MercuryS", "Compliance_Exceptions");
  if (file_name.empty()) return patterns;
  std::string contents;
  if (!platform::ReadWholeFile(file_name, &contents)) return patterns;
  for (std::string_view line : support::SplitLines(contents)) {
    if (!line.empty()) patterns.push_back(support::UpperCaseStr(support::Widen(line)));
  }
  return patterns;
}

// The address literals among the local domains; *dropped gets a log line for each literal left
// out, with the reason.
std::vector<std::u16string> ReadOwnAddresses(std::vector<std::string>* dropped) {
  std::vector<std::u16string> addresses;
  const std::u16string section = support::Widen(support::ReadHostSection("DOMAINS", true));
  for (const std::u16string& line : support::SplitToArray(section, u"\r\n")) {
    std::u16string value = support::TrimStr(support::StrAfter(line, u" "));
    if (value.empty() || value[0] != u'[') continue;
    // The text comes from a file and goes into the log, so it is limited to 64 characters and put
    // on a single line.
    const std::string shown = support::SingleLine(support::Narrow(value.substr(0, 64)));
    if (value.size() <= 8) {
      dropped->push_back("Vorlyn: Own address " + shown + " left out: too short for an address");
      continue;
    }
    // The brackets go first, then an "IPv6:" tag in any case, so that "[IPv6:2001:db8::1]" leaves
    // the bare address.
    value = value.substr(1, value.size() - 2);
    if (support::UpperCaseStr(value.substr(0, 5)) == u"IPV6:") value = value.substr(5);
    if (value.find(u':') != std::u16string::npos) {
      // IPv6 is kept in canonical form, so that any way of writing it compares equal.
      const std::string canonical = support::CanonicalAddress(support::Narrow(value));
      if (canonical.empty()) {
        dropped->push_back("Vorlyn: Own address " + shown + " left out: not an IPv6 address");
        continue;
      }
      value = support::Widen(canonical);
    }
    if (support::IsPrivateAddress(value)) {
      dropped->push_back("Vorlyn: Own address " + shown +
                         " left out: a private, reserved or unreadable address");
      continue;
    }
    addresses.push_back(value);
  }
  return addresses;
}

std::vector<std::u16string> ReadPrimaryServers() {
  const std::u16string section =
      support::UpperCaseStr(support::Widen(support::ReadHostSection("PRIMARY SERVERS", true)));
  return support::SplitToArray(section, u"\r\n");
}

// Any number other than 25 turns verbose logging off, while a missing or unreadable value leaves
// it unchanged.
void ReadLogLevel() {
  int32_t level = 0;
  if (support::ParseSettingInt(std::string_view(support::ReadHostIni("MERCURY", "LogLevel")),
                               &level)) {
    host::SetVerboseLogging(level == 25);
  }
}

// A zone name that is absent or empty keeps the public zone's name.
void LoadZoneNames(const support::IniList& ini) {
  DnsblZones zones;
  // In the order of DnsblZoneKeys().
  std::string DnsblZones::*const fields[] = {&DnsblZones::sbl, &DnsblZones::xbl,
                                             &DnsblZones::pbl, &DnsblZones::dbl};
  const std::span<const char* const> keys = DnsblZoneKeys();
  static_assert(std::size(fields) == 4);
  // The loop stops at the shorter of the two lists, so a key added without a field is not read
  // here.
  for (size_t i = 0; i < keys.size() && i < std::size(fields); ++i) {
    std::string value = support::TrimStr(support::ReadIniValue("DNSBL", keys[i], ini));
    if (!value.empty()) zones.*fields[i] = std::move(value);
  }
  Publish([&zones](Lists& lists) { lists.zones = std::move(zones); });
}

// [Score] Refuse and Allow; a bad value is refused with a log line and leaves the rule off.
void LoadListScore(const support::IniList& ini) {
  ListScore score;
  const struct {
    const char* key;
    bool ListScore::*on;
    int32_t ListScore::*value;
    int32_t min;
    int32_t max;
  } keys[] = {{ListScoreKeys()[0], &ListScore::refuse_on, &ListScore::refuse, 1, kMaxListScore},
              {ListScoreKeys()[1], &ListScore::allow_on, &ListScore::allow, -kMaxListScore, -1}};
  for (const auto& k : keys) {
    const std::string text = support::TrimStr(support::ReadIniValue("Score", k.key, ini));
    if (text.empty() || support::LowerAscii(text) == "off") continue;
    int32_t value = 0;
    if (!support::ParseSettingInt(std::string_view(text), &value) || value < k.min ||
        value > k.max) {
      WriteLog(kLogGeneral, host::kPriorityFailure,
               std::string("Vorlyn: vorlyn.ini [Score] ") + k.key + "=\"" + text +
                   "\" refused, allowed range is " + std::to_string(k.min) + " to " +
                   std::to_string(k.max) + " or off; the rule is off");
      continue;
    }
    score.*k.on = true;
    score.*k.value = value;
  }
  // The whole score is replaced, so a key removed from the file turns its rule off at the next
  // reload.
  Publish([&score](Lists& lists) { lists.score = score; });
}

// Sections Rules and Exceptions, and whether the host runs in observe mode (its own Observe
// key, handed over as host value 20: the original host answers 0 there).
void LoadRules(const support::IniList& ini) {
  std::vector<std::string> warnings;
  RuleSettings rules = ParseRuleSettings(ini, &warnings);
  for (const std::string& w : warnings) WriteLog(kLogGeneral, host::kPriorityFailure, w);
  g_host_observe.store(host::GetHostValue(kHostValueObserveMode) != 0);
  std::string changed;
  for (size_t i = 0; i < kRuleCount; ++i) {
    // Only departures from enforce are named, for example "SblAtGreeting=off,
    // ForgedGreeting=observe"; with every rule enforced no line is written.
    if (rules.modes[i] != RuleMode::kEnforce) {
      changed += std::string(changed.empty() ? "" : ", ") + RuleName(static_cast<Rule>(i)) + "=" +
                 RuleModeName(rules.modes[i]);
    }
  }
  if (!changed.empty()) WriteLog(kLogGeneral, host::kPriorityInfo, "Vorlyn: Rules " + changed);
  if (g_host_observe.load()) {
    WriteLog(kLogGeneral, host::kPriorityInfo,
             "Vorlyn: The host runs in observe mode: every rule that is on is observed");
  }
  if (rules.enforce_at == EnforceStage::kRecipient) {
    WriteLog(kLogGeneral, host::kPriorityInfo,
             "Vorlyn: Refusals before RCPT TO are given at the first RCPT TO");
  }
  Publish([&rules](Lists& lists) { lists.rules = std::move(rules); });
}

}  // namespace

// The host's ini is held only between LoadHostIni and FreeHostIni, so everything read from it, the
// log level included, must come before the release.
void LoadHostSettings() {
  support::LoadHostIni();
  std::vector<std::string> dropped;
  std::vector<std::u16string> own = ReadOwnAddresses(&dropped);
  std::vector<std::u16string> primary = ReadPrimaryServers();
  std::vector<std::u16string> compliance = ReadComplianceFile();
  // One call for all four lists lets handlers see them change together.
  Publish([&](Lists& lists) {
    lists.own_addresses = std::move(own);
    lists.own_addresses_left_out = std::move(dropped);
    lists.primary_servers = std::move(primary);
    lists.compliance = std::move(compliance);
  });
  ReadLogLevel();
  support::FreeHostIni();
}

void LogOwnAddresses() {
  const std::vector<std::u16string>& own = Current().own_addresses;
  for (const std::string& line : Current().own_addresses_left_out) {
    WriteLog(kLogGeneral, host::kPriorityInfo, line);
  }
  if (own.empty()) {
    WriteLog(kLogGeneral, host::kPriorityInfo,
             "Vorlyn: No own addresses for the greeting check (MERCURY.INI [DOMAINS] "
             "lines name: [address])");
    return;
  }
  std::string list;
  for (const std::u16string& address : own) {
    list += (list.empty() ? "" : ", ") + support::Narrow(address);
  }
  WriteLog(kLogGeneral, host::kPriorityInfo, "Vorlyn: Own addresses for the greeting check: " + list);
}

void ReloadComplianceExceptions() {
  support::LoadHostIni();
  // The name of the exceptions file comes from the host's ini, which is why that is loaded again
  // for this one list.
  std::vector<std::u16string> compliance = ReadComplianceFile();
  Publish([&compliance](Lists& lists) { lists.compliance = std::move(compliance); });
  support::FreeHostIni();
}

// The zone names, scores and rules are rebuilt on each call, even from an empty file, and so fall
// back to their defaults. The table's numbers are changed one by one, and what happens to an
// absent key depends on reload.
void LoadOwnSettings(bool reload) {
  support::IniList ini;
  support::LoadIniFile("vorlyn.ini", ini, '=');
  LoadZoneNames(ini);
  LoadListScore(ini);
  LoadRules(ini);
  // At the first load the atomics already hold their defaults, so an empty file leaves nothing to
  // do. A reload must go on, as keys used earlier may have disappeared.
  if (ini.empty() && !reload) return;
  for (const OwnSettingKey& setting : OwnSettingTable()) {
    if (setting.needs_quorrel && !host::QuorrelPresent()) continue;
    const std::string text = support::ReadIniValue(setting.section, setting.key, ini);
    int32_t value = 0;
    if (!support::ParseSettingInt(std::string_view(text), &value)) {
      // A reload takes a key that is gone from the file back to its default.
      if (reload && support::TrimStr(text).empty()) Apply(setting.id, setting.default_value);
      continue;
    }
    // A value out of range is not clamped: the one in force stays, which after a reload may be an
    // earlier setting and not the default.
    if (value < setting.min || value > setting.max) {
      WriteLog(kLogGeneral, host::kPriorityFailure,
               std::string("Vorlyn: ") + setting.key + " value " + text +
                   " refused, allowed range is " + std::to_string(setting.min) + " to " +
                   std::to_string(setting.max));
      continue;
    }
    Apply(setting.id, value);
    WriteLog(kLogGeneral, host::kPriorityInfo,
             std::string(setting.accepted_prefix) + text + setting.accepted_suffix);
  }
  support::FreeIniList(ini);
}

// Writes the current switches back into the daemon's own entry, so that the host passes them on at
// its next start. Only the part after the first semicolon is replaced.
void SaveParameterString() {
  const std::string path = host::HostBaseDirectory() + "/daemon.ini";
  if (!platform::FileExists(path)) {
    WriteLog(kLogGeneral, host::kPriorityFailure, "Vorlyn: Error accessing daemon.ini file");
  }
  const std::string& name = host::DaemonName();
  WriteLog(kLogGeneral, host::kPriorityDetail,
           "Vorlyn: Saving the switches into entry " + name + " of " + path);
  std::string entry = platform::ReadProfileString(path, "Daemons", name, "", 512);
  const char* failed = "Vorlyn: Spam signatures saved, FAILED to save settings";
  // Without an existing entry there is no first part to keep, and writing the switches alone would
  // make an entry that lacks it.
  if (entry.empty()) {
    WriteLog(kLogGeneral, host::kPriorityFailure, failed);
    return;
  }
  // An entry "a;old" with the switches "new" becomes "a;new". An entry without a semicolon is kept
  // whole, and empty switches drop the semicolon too.
  entry = entry.substr(0, entry.find(';'));
  const std::string parameter = host::ParameterString();
  if (!parameter.empty()) entry += ";" + parameter;
  if (platform::WriteProfileString(path, "Daemons", name, entry)) {
    WriteLog(kLogGeneral, host::kPrioritySuccess,
             "Vorlyn: Spam signatures and settings saved to file");
  } else {
    WriteLog(kLogGeneral, host::kPriorityFailure, failed);
  }
}

bool IsComplianceException(std::u16string_view path) {
  const std::vector<std::u16string>& patterns = Current().compliance;
  if (patterns.empty()) return false;
  std::u16string address = support::UpperCaseStr(path);
  // The path is taken to be in angle brackets, and its first and last characters are removed
  // without a look at them. Callers must pass the bracketed form; a text shorter than two
  // characters is tested as an empty address.
  address = address.size() >= 2 ? address.substr(1, address.size() - 2) : std::u16string();
  for (const std::u16string& pattern : patterns) {
    if (MaskMatch(address, pattern)) return true;
  }
  return false;
}

bool IsComplianceException(std::string_view path) {
  // Tested before widening, so that the usual case of no exceptions costs no conversion.
  if (Current().compliance.empty()) return false;
  return IsComplianceException(support::Widen(path));
}

const std::vector<std::u16string>& OwnAddresses() { return Current().own_addresses; }

// The comparison is exact. IPv6 addresses are stored in canonical form, so the text must be
// canonical as well to be found.
bool OwnAddressesContain(std::u16string_view text) {
  for (const std::u16string& own : Current().own_addresses) {
    if (own == text) return true;
  }
  return false;
}

bool OwnAddressesContain(std::string_view text) {
  for (const std::u16string& own : Current().own_addresses) {
    if (support::EqualsWide(text, own)) return true;
  }
  return false;
}

const std::vector<std::u16string>& PrimaryServers() { return Current().primary_servers; }

const std::vector<std::u16string>& ComplianceExceptions() { return Current().compliance; }

const DnsblZones& DnsblZoneNames() { return Current().zones; }
const ListScore& ListScoreSettings() { return Current().score; }

const RuleSettings& Rules() { return Current().rules; }

RuleMode ModeOf(Rule rule) {
  const RuleMode mode = Current().rules.modes[static_cast<size_t>(rule)];
  // The host's observe mode weakens enforce to observe and leaves a rule that is off as it is.
  // Callers should ask here and not read modes from Rules(), which does not include the host's
  // mode. The rule must be a real one, below kCount, as it serves as an index.
  if (mode == RuleMode::kEnforce && g_host_observe.load(std::memory_order_relaxed)) {
    return RuleMode::kObserve;
  }
  return mode;
}

bool IsSubmissionPort(int32_t port) {
  for (int32_t p : Current().rules.submission_ports) {
    if (p == port) return true;
  }
  return false;
}

bool IsSenderException(std::string_view path) {
  const std::vector<std::u16string>& masks = Current().rules.senders;
  if (masks.empty()) return false;
  std::u16string address = support::UpperCaseStr(support::Widen(support::TrimView(path)));
  // Brackets are removed only as a pair, so an address without them is tested whole, and the empty
  // sender "<>" is tested as an empty text.
  if (address.size() >= 2 && address.front() == u'<' && address.back() == u'>') {
    address = address.substr(1, address.size() - 2);
  }
  for (const std::u16string& mask : masks) {
    if (MaskMatch(address, mask)) return true;
  }
  return false;
}

uint32_t BlacklistTtlMs() { return g_blacklist_ttl_ms.load(std::memory_order_relaxed); }
int32_t WatchlistCountLimit() { return g_watch_count.load(std::memory_order_relaxed); }
uint64_t WatchlistTimeLimitMs() { return g_watch_time_ms.load(std::memory_order_relaxed); }
int32_t IPv6PrefixBits() { return g_ipv6_prefix.load(std::memory_order_relaxed); }
// The key depends on the prefix in force at the call, so keys stored before a reload may not match
// new ones once IPv6_Prefix has changed.
std::string ClientKey(std::string_view ip) { return support::ClientKeyText(ip, IPv6PrefixBits()); }
int32_t CalloutsPerMinute() { return g_callouts_per_minute.load(std::memory_order_relaxed); }
int32_t SubjectWatchLimit() { return g_subject_watch_limit.load(std::memory_order_relaxed); }
int32_t LearnedSignatureLimit() { return g_learned_limit.load(std::memory_order_relaxed); }
uint64_t LearnedSignatureLifetimeMs() {
  return g_learned_lifetime_ms.load(std::memory_order_relaxed);
}
int32_t SubjectLearnNetworks() { return g_learn_networks.load(std::memory_order_relaxed); }

// Publishes a fresh default snapshot instead of freeing the old ones, so a reference still held by
// a handler stays valid. Each atomic needs its own line here, and a new one left out would keep
// its last value.
void ResetSettings() {
  Publish([](Lists& lists) { lists = Lists(); });
  g_blacklist_ttl_ms.store(kDefaultBlacklistTtlMs);
  g_watch_count.store(kDefaultWatchlistCount);
  g_watch_time_ms.store(kDefaultWatchlistTimeMs);
  g_subject_watch_limit.store(kDefaultSubjectWatchLimit);
  g_learned_limit.store(kDefaultLearnedLimit);
  g_learned_lifetime_ms.store(kDefaultLearnedDays * kDayMs);
  g_learn_networks.store(kDefaultLearnNetworks);
  g_ipv6_prefix.store(kDefaultIPv6Prefix);
  g_callouts_per_minute.store(kDefaultCalloutsPerMinute);
  g_host_observe.store(false);
}

}  // namespace vorlyn::settings
