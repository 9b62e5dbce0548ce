// The plug-in's settings: what it reads of the host's MERCURY.INI (own addresses, primary
// servers, compliance exceptions, log level), its own "vorlyn.ini", and the parameter string
// saved into the host's "daemon.ini". The dialog may reload the lists while event handlers
// read them: a reload publishes a new immutable copy, and a reference handed out stays valid
// until the library is unloaded (it may show the lists from before a later reload).
#ifndef VORLYN_SETTINGS_SETTINGS_H_
#define VORLYN_SETTINGS_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/rules.h"
#include "support/setting_key.h"

namespace vorlyn::settings {

// Start-up: MERCURY.INI's own addresses, primary servers, compliance exceptions and
// VerboseLogging, in that order.
void LoadHostSettings();
// Logs the own addresses that LoadHostSettings took, and each literal it left out with the
// reason.
void LogOwnAddresses();
// The compliance exceptions alone, from MERCURY.INI.
void ReloadComplianceExceptions();
// "vorlyn.ini": sections Blacklist and Subjects, the callout limit of section Verify, and the
// zone names of section DNSBL. reload: a key that is gone from the file goes back to its
// default (at start-up it was never changed).
void LoadOwnSettings(bool reload = false);
// Writes the parameter string into the plug-in's entry of "daemon.ini" in the host's base
// directory, keeping the text before its first ";".
void SaveParameterString();

// A MAIL FROM path in angle brackets against the compliance exception patterns; the ANSI
// form is widened only when there are patterns.
bool IsComplianceException(std::u16string_view path);
bool IsComplianceException(std::string_view path);

// Literal IPv4 addresses of the host's own domains.
const std::vector<std::u16string>& OwnAddresses();
// Whether text equals one of them (plain text comparison).
bool OwnAddressesContain(std::u16string_view text);
bool OwnAddressesContain(std::string_view text);
// "DOMAIN SERVER", upper-cased, one per PRIMARY SERVERS entry.
const std::vector<std::u16string>& PrimaryServers();
const std::vector<std::u16string>& ComplianceExceptions();

// The blocklist zone names of "vorlyn.ini", section DNSBL, as replies and tag lines name them.
struct DnsblZones {
  std::string sbl = "sbl.spamhaus.org";
  std::string xbl = "xbl.spamhaus.org";
  std::string pbl = "pbl.spamhaus.org";
  std::string dbl = "dbl.spamhaus.org";
};
const DnsblZones& DnsblZoneNames();

// The score of the site's DNS lists, "vorlyn.ini" section Score: a client whose summed list
// weight reaches Refuse is refused; one at or below Allow (a negative number) is treated as
// whitelisted. Both off unless set.
struct ListScore {
  bool refuse_on = false;
  int32_t refuse = 0;  // 1 to 3200
  bool allow_on = false;
  int32_t allow = 0;  // -3200 to -1
};
const ListScore& ListScoreSettings();

// Sections Rules and Exceptions of "vorlyn.ini", as last loaded.
const RuleSettings& Rules();
// The mode a rule runs in: its key (or Mode=), observe for every rule that is on while the host
// runs in observe mode.
RuleMode ModeOf(Rule rule);
bool IsSubmissionPort(int32_t port);
// A MAIL FROM path (with or without angle brackets) against the Senders masks of Exceptions.
bool IsSenderException(std::string_view path);

// The blacklist's default time to live in ms (TTL of section Blacklist; 3 hours until set).
uint32_t BlacklistTtlMs();
// The IP watch list's limits.
int32_t WatchlistCountLimit();
uint64_t WatchlistTimeLimitMs();
// How many leading bits of an IPv6 client address name the client in the short-term blacklist
// and the watch lists (IPv6_Prefix, 64: one host commonly owns a whole /64).
int32_t IPv6PrefixBits();
// The text that names the client ip in those lists (support::ClientKeyText at that prefix).
std::string ClientKey(std::string_view ip);
// Callouts to primary servers that the clients of one network (an IPv4 /24, an IPv6 /64) may
// cause a minute ("vorlyn.ini", section Verify, CalloutsPerMinute, 30; 0: no limit).
int32_t CalloutsPerMinute();
// The subject lists' bounds ("vorlyn.ini", section Subjects): most entries of the subject
// watch list (Watch_Entries, 50,000), most learned filter signatures (Learned_Max, 10,000),
// and how long a learned signature lives (Learned_Days, 7; 0: for ever).
int32_t SubjectWatchLimit();
int32_t LearnedSignatureLimit();
uint64_t LearnedSignatureLifetimeMs();
// How many distinct client networks (IPv4 /24, IPv6 /64) a subject must come from before the
// watch list learns it (Learn_Networks, 1 to kMaxLearnNetworks; 1: the count alone decides).
inline constexpr int32_t kMaxLearnNetworks = 32;
int32_t SubjectLearnNetworks();

// The keys of "vorlyn.ini" that the plug-in reads (the add-ons read their own sections).
std::vector<support::SettingKey> OwnSettingKeys();

// Back to the state at load: empty lists, default limits.
void ResetSettings();

}  // namespace vorlyn::settings

#endif  // VORLYN_SETTINGS_SETTINGS_H_
