/*
 * Turns the Rules and Exceptions sections into a RuleSettings value and answers the address
 * questions asked of it. ParseRuleSettings starts from the defaults and overwrites a field only
 * with input it accepts, adding a warning for what it refuses. Networks, recipients and sender
 * masks are brought to one normal form while parsing, and the lookups bring the client or
 * recipient to the same form before comparing. The functions keep no state of their own, so a
 * result depends on the arguments alone.
 */
#include "settings/rules.h"

#include "support/ip_address.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::settings {
namespace {

// The order must follow enum Rule, since RuleName and ParseRuleSettings index this array by the
// rule's number. The texts are also the keys users write in the file, so renaming one changes the
// configuration format. A rule added to the enum without a name here would leave a null pointer at
// the end.
constexpr const char* kRuleNames[kRuleCount] = {
    "BlacklistedAtConnect", "HostileHost", "SblAtGreeting", "ForgedGreeting",
    "SenderPath",           "DblSender",   "SameLocalPart", "BadRecipients",
    "MassMailing",          "StrongSpam",  "SubjectFilter", "FailedAuth",
    "PrematureClose",       "ListScore"};

constexpr const char* kModeValues = "enforce, observe or off";

// The comma- (or blank-) separated items of a list value, trimmed, empty ones left out.
std::vector<std::string> ListItems(std::string_view text) {
  std::vector<std::string> items;
  std::string item;
  // An empty item is not stored, so the comma and the blank in "587, 8025" act as one separator
  // and give two items.
  auto flush = [&] {
    if (!item.empty()) items.push_back(item);
    item.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return items;
}

// On an unknown word *mode is left as it was, and ParseRuleSettings relies on this to keep the
// default when Mode is refused.
bool ParseMode(std::string_view text, RuleMode* mode) {
  const std::string value = support::LowerAscii(support::TrimView(text));
  if (value == "enforce") {
    *mode = RuleMode::kEnforce;
  } else if (value == "observe") {
    *mode = RuleMode::kObserve;
  } else if (value == "off") {
    *mode = RuleMode::kOff;
  } else {
    return false;
  }
  return true;
}

bool ParseNetwork(std::string_view text, Network* out) {
  std::string_view address = text;
  // -1 stands for "no slash" and later becomes the full length, 32 or 128. A negative number after
  // a slash is refused, so it cannot be mistaken for this mark.
  int32_t prefix = -1;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    if (!support::ParseSettingInt(text.substr(slash + 1), &prefix) || prefix < 0) return false;
  }
  Network net;
  uint32_t v4 = 0;
  if (support::ParseDottedIPv4(address, &v4)) {
    if (prefix > 32) return false;
    net.prefix = prefix < 0 ? 32 : prefix;
    for (int i = 0; i < 4; ++i) net.bytes[i] = static_cast<uint8_t>(v4 >> (24 - 8 * i));
  } else if (support::ParseIPv6(address, &net.bytes)) {
    if (prefix > 128) return false;
    net.ipv6 = true;
    net.prefix = prefix < 0 ? 128 : prefix;
  } else {
    return false;
  }
  *out = net;
  return true;
}

bool PrefixMatches(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b,
                   int32_t bits) {
  // Whole bytes are compared first, then the rest under a partial mask. For /20 the masks are
  // 0xFF, 0xFF and 0xF0; for /0 the loop does not run and any address matches. Bits past the
  // prefix are ignored on both sides, so a network may be written with host bits set. The caller
  // must keep bits at 128 or less, the size of the arrays.
  for (int32_t i = 0; bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// A null list is allowed and drops the text, for callers that want only the settings.
void Warn(std::vector<std::string>* warnings, const std::string& text) {
  if (warnings) warnings->push_back(text);
}

bool SameName(std::string_view a, std::string_view b) {
  return support::LowerAscii(support::TrimView(a)) == support::LowerAscii(b);
}

// The items of every line of a list key (a long list may be split over several lines). A line
// may have been cut at the reader's line limit: its last item may then be a piece of one (a
// network "10.1.2.0/24" cut to "10.1.2.0/2" would be far wider), so it is left out with a
// warning. *present: the key has at least one line.
std::vector<std::string> ListValues(const support::IniList& ini, const char* section,
                                    const char* key, std::vector<std::string>* warnings,
                                    bool* present) {
  std::vector<std::string> all;
  *present = false;
  for (const support::IniEntry& e : ini) {
    if (!SameName(e.Section, support::LowerAscii(section)) ||
        !SameName(e.Key, support::LowerAscii(key))) {
      continue;
    }
    *present = true;
    std::vector<std::string> items = ListItems(e.Value);
    // With a limit of 128 and the key Clients (7 characters), a value of 118 characters or more
    // counts as possibly cut. Its last item is then dropped even if it happens to be complete,
    // because the two cases cannot be told apart here.
    if (e.Key.size() + e.Value.size() + 3 >= support::kIniTextMax && !items.empty()) {
      Warn(warnings, std::string("Vorlyn: ") + key + " item " + items.back() +
                         " refused: the line may be cut there; split the list over several " + key +
                         "= lines");
      items.pop_back();
    }
    all.insert(all.end(), items.begin(), items.end());
  }
  return all;
}

}  // namespace

const char* RuleName(Rule rule) {
  const size_t i = static_cast<size_t>(rule);
  return i < kRuleCount ? kRuleNames[i] : "unknown";
}

const char* RuleModeName(RuleMode mode) {
  switch (mode) {
    case RuleMode::kEnforce:
      return "enforce";
    case RuleMode::kObserve:
      return "observe";
    case RuleMode::kOff:
      return "off";
  }
  // Reached only by a value outside the enum.
  return "enforce";
}

std::vector<RuleKey> RuleSettingKeys() {
  std::vector<RuleKey> keys = {{"Rules", "Mode", kModeValues},
                               {"Rules", "EnforceAt", "greeting or recipient"},
                               {"Rules", "SubmissionPorts", "port numbers 1 to 65535"}};
  for (const char* name : kRuleNames) keys.push_back({"Rules", name, kModeValues});
  keys.push_back({"Exceptions", "Recipients", "local parts and addresses"});
  keys.push_back({"Exceptions", "Clients", "IPv4 and IPv6 networks (CIDR)"});
  keys.push_back({"Exceptions", "Senders", "address masks"});
  return keys;
}

RuleSettings ParseRuleSettings(const support::IniList& ini, std::vector<std::string>* warnings) {
  RuleSettings rules;
  auto refused = [warnings](const char* key, const std::string& value, const char* takes) {
    Warn(warnings, std::string("Vorlyn: ") + key + " value " + value +
                       " refused, allowed values are " + takes);
  };
  const std::string mode_text = support::TrimStr(support::ReadIniValue("Rules", "Mode", ini));
  RuleMode all = RuleMode::kEnforce;
  if (!mode_text.empty() && !ParseMode(mode_text, &all)) refused("Mode", mode_text, kModeValues);
  // Mode must be spread over all rules before the loop, so that a rule's own key can override it.
  rules.modes.fill(all);
  for (size_t i = 0; i < kRuleCount; ++i) {
    const std::string text = support::TrimStr(support::ReadIniValue("Rules", kRuleNames[i], ini));
    if (text.empty()) continue;
    // A refused value falls back to Mode's setting, not to enforce: with Mode=off and
    // DblSender=maybe the rule stays off.
    if (!ParseMode(text, &rules.modes[i])) {
      rules.modes[i] = all;
      refused(kRuleNames[i], text, kModeValues);
    }
  }

  const std::string stage =
      support::LowerAscii(support::TrimStr(support::ReadIniValue("Rules", "EnforceAt", ini)));
  if (stage == "recipient") {
    rules.enforce_at = EnforceStage::kRecipient;
  } else if (!stage.empty() && stage != "greeting") {
    refused("EnforceAt", stage, "greeting or recipient");
  }

  const std::string ports =
      support::TrimStr(support::ReadIniValue("Rules", "SubmissionPorts", ini));
  if (!ports.empty()) {
    std::vector<int32_t> parsed;
    // One bad item refuses the whole list: "587, 70000" keeps the default ports instead of 587
    // alone. The word "none" also fails as a number, which is why it is tested before ok below.
    bool ok = true;
    for (const std::string& item : ListItems(ports)) {
      int32_t port = 0;
      if (!support::ParseSettingInt(std::string_view(item), &port) || port < 1 || port > 65535) {
        ok = false;
        break;
      }
      parsed.push_back(port);
    }
    // "none" (or an empty list after the items) leaves no submission port.
    if (support::LowerAscii(ports) == "none") {
      rules.submission_ports.clear();
    } else if (ok) {
      rules.submission_ports = std::move(parsed);
    } else {
      refused("SubmissionPorts", ports, "port numbers 1 to 65535, or none");
    }
  }

  // A key present with an empty value empties the list; an absent key keeps the default.
  bool present = false;
  std::vector<std::string> recipients =
      ListValues(ini, "Exceptions", "Recipients", warnings, &present);
  if (present) {
    rules.recipients.clear();
    for (std::string& item : recipients) {
      support::LowerAsciiInPlace(item);
      // Brackets are removed because IsRecipientException removes them from the address it looks
      // up. An item "<>" becomes empty here and is skipped.
      if (item.size() >= 2 && item.front() == '<' && item.back() == '>') {
        item = item.substr(1, item.size() - 2);
      }
      if (!item.empty()) rules.recipients.push_back(item);
    }
  }
  for (const std::string& item : ListValues(ini, "Exceptions", "Clients", warnings, &present)) {
    Network net;
    if (ParseNetwork(item, &net)) {
      rules.clients.push_back(net);
    } else {
      refused("Clients", item, "IPv4 or IPv6 networks such as 192.0.2.0/24");
    }
  }
  for (const std::string& item : ListValues(ini, "Exceptions", "Senders", warnings, &present)) {
    // Masks are stored in upper case, the form in which IsSenderException compares addresses.
    rules.senders.push_back(support::UpperCaseStr(support::Widen(item)));
  }
  return rules;
}

bool InNetworks(const std::vector<Network>& networks, std::string_view ip) {
  if (networks.empty()) return false;
  Network client;
  // The client's address goes through the same parser as the networks, so both have the same byte
  // layout. Text that is no address lies in no network.
  if (!ParseNetwork(ip, &client)) return false;
  // An IPv4-mapped IPv6 client is judged by its IPv4 address.
  uint32_t v4 = 0;
  if (client.ipv6 && support::IsIPv4Mapped(client.bytes, &v4)) {
    client = Network();
    for (int i = 0; i < 4; ++i) client.bytes[i] = static_cast<uint8_t>(v4 >> (24 - 8 * i));
  }
  for (const Network& net : networks) {
    // The families must agree before the bytes are compared: an IPv4 address fills only the first
    // four bytes, which could otherwise equal the start of an IPv6 network.
    if (net.ipv6 == client.ipv6 && PrefixMatches(net.bytes, client.bytes, net.prefix)) return true;
  }
  return false;
}

bool IsRecipientException(const std::vector<std::string>& recipients, std::string_view address) {
  if (recipients.empty()) return false;
  std::string text = support::LowerAscii(support::TrimView(address));
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = text.substr(1, text.size() - 2);
  }
  // The last "@" divides the address; without one the whole text serves as the local part.
  const size_t at = text.rfind('@');
  const std::string local = at == std::string::npos ? text : text.substr(0, at);
  for (const std::string& r : recipients) {
    if (r == text || (r.find('@') == std::string::npos && r == local)) return true;
  }
  return false;
}

}  // namespace vorlyn::settings
