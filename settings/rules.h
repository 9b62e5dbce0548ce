// How each family of refusal rules is applied ("vorlyn.ini", sections Rules and Exceptions):
// enforced, observed (the rule runs, its refusal is logged and counted instead of given) or
// off; at which stage the early refusals are given; which ports are submission ports; and the
// recipients, clients and senders that no rule refuses. Parsed into an immutable value that
// the settings snapshot carries, so a reload replaces it whole.
#ifndef VORLYN_SETTINGS_RULES_H_
#define VORLYN_SETTINGS_RULES_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/ini.h"

namespace vorlyn::settings {

enum class Rule : int32_t {
  kBlacklistedAtConnect,  // the client is on the plug-in's blacklist
  kHostileHost,           // premature closes filled the watch list
  kSblAtGreeting,
  kForgedGreeting,
  kSenderPath,     // bad or suspicious MAIL FROM (with XBL, PBL, repeated bad senders)
  kDblSender,      // the sender's domain in the DBL with a bad sender or another trigger
  kSameLocalPart,  // identical sender and recipient, or the same local part
  kBadRecipients,
  kMassMailing,    // too many recipients, or many recipients with a big message
  kStrongSpam,     // the message's indicators at the end of the data
  kSubjectFilter,  // a subject the filter knows, with a single bad recipient
  kFailedAuth,
  kPrematureClose,  // closes without a command: the watch list's entries
  kListScore,       // the DNS lists' summed score: its refusal goes through
                    // Session::Refuse(Rule::kListScore, ...) like every other
  kCount
};
constexpr size_t kRuleCount = static_cast<size_t>(Rule::kCount);

enum class RuleMode : uint8_t { kEnforce, kObserve, kOff };
enum class EnforceStage : uint8_t { kGreeting, kRecipient };

// The key of the rule's family in section Rules; also how logs name the rule.
const char* RuleName(Rule rule);
const char* RuleModeName(RuleMode mode);

// An IPv4 or IPv6 network; an IPv4 client matches IPv4 networks only.
struct Network {
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};
  int32_t prefix = 0;
};

struct RuleSettings {
  std::array<RuleMode, kRuleCount> modes{};  // all kEnforce
  EnforceStage enforce_at = EnforceStage::kGreeting;
  std::vector<int32_t> submission_ports = {587, 2525};
  // Lower case: whole addresses (with "@") and local parts.
  std::vector<std::string> recipients = {"postmaster", "abuse"};
  std::vector<Network> clients;
  std::vector<std::u16string> senders;  // upper-cased masks
};

// One key the two sections know, for a configuration check.
struct RuleKey {
  const char* section;
  const char* key;
  const char* values;  // the values it takes, as a check reports them
};
std::vector<RuleKey> RuleSettingKeys();

// Sections Rules and Exceptions of the file. Every value refused is named in warnings (key,
// value and what the key takes) and keeps its default.
RuleSettings ParseRuleSettings(const support::IniList& ini, std::vector<std::string>* warnings);

// Whether an address text (IPv4 dotted or IPv6) lies in one of the networks.
bool InNetworks(const std::vector<Network>& networks, std::string_view ip);
// Whether a recipient address (with or without angle brackets) is an exception: its whole
// address or its local part is in the list, without regard to case.
bool IsRecipientException(const std::vector<std::string>& recipients, std::string_view address);

}  // namespace vorlyn::settings

#endif  // VORLYN_SETTINGS_RULES_H_
