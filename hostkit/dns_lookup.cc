/*
 * Loads the dravix library, asks it about a client address, a sender domain and a HELO name, and
 * prints the answers with the verdict they lead to. RunDnsLookup() enters the work directory
 * first, because vorlyn.ini is opened by a relative name, and the process stays there afterwards.
 * QueryIPAddress gives the [DNSBL] codes, and an S trigger for the address is handed on to the
 * greeting stage. Stage() then prints the site lists for the greeting and, when there is a sender
 * domain, for MAIL FROM.
 */
#include "hostkit/dns_lookup.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "abi/addon_exports.h"
#include "abi/dravix_exports.h"
#include "platform/library.h"
#include "support/ini.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::hostkit {
namespace {

// Makes the length-prefixed form the library's calls take: "ab" becomes 2, 'a', 'b' and zeros.
// Text beyond 255 bytes is cut, as the length has to fit in one byte.
std::array<unsigned char, 256> Short(const std::string& text) {
  std::array<unsigned char, 256> out{};
  const size_t n = text.size() < 255 ? text.size() : 255;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out.data() + 1, text.data(), n);
  return out;
}

// The highest byte comes first, so 0x7F000002 prints as 127.0.0.2. The shift binds tighter than
// the &, so each part is moved down before it is masked.
std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

const char* StateText(int32_t state) {
  switch (state) {
    case DRAVIX_LIST_NOT_ASKED:
      return "not asked";
    case DRAVIX_LIST_NOT_LISTED:
      return "not listed";
    case DRAVIX_LIST_COUNTED:
      return "counted";
    case DRAVIX_LIST_OTHER_CODE:
      return "listed with codes that Codes= does not take";
    case DRAVIX_LIST_ERROR_ANSWER:
      return "error answer (not a listing)";
    case DRAVIX_LIST_FAILED:
      return "no answer";
    case DRAVIX_LIST_UNHEALTHY:
      return "zone unhealthy, not used";
    default:
      return "?";
  }
}

// Anything other than sender or HELO prints as "ip".
const char* QueryText(int32_t query) {
  switch (query) {
    case DRAVIX_ASK_SENDER:
      return "sender";
    case DRAVIX_ASK_HELO:
      return "helo";
    default:
      return "ip";
  }
}

// The trigger of a [DNSBL] code: S, X, P for an address, N for a domain.
const char* DnsblTrigger(int32_t code, bool address) {
  // The same number means different things for an address and a domain: code 4 is X for an address
  // but N for a domain. Codes outside these sets give an empty trigger.
  if (address) {
    if (code == 2 || code == 3 || code == 9) return "S";
    if (code >= 4 && code <= 7) return "X";
    if (code == 10 || code == 11) return "P";
    return "";
  }
  return (code == 2 || code == 4 || code == 5 || code == 6) ? "N" : "";
}

// The flags tell an unset threshold from a number. With the zeros alone, a score of 0 would meet
// both comparisons in Stage().
struct Score {
  bool refuse_on = false, allow_on = false;
  int32_t refuse = 0, allow = 0;
};

// Refuse= counts only from 1 up and Allow= only from -1 down; other values, or text that does not
// parse, leave that side off. A score of 0 therefore never meets either threshold.
Score ReadScore(const support::IniList& ini) {
  Score score;
  int32_t value = 0;
  if (support::ParseSettingInt(
          std::string_view(support::TrimStr(support::ReadIniValue("Score", "Refuse", ini))),
          &value) &&
      value >= 1) {
    score.refuse_on = true;
    score.refuse = value;
  }
  if (support::ParseSettingInt(
          std::string_view(support::TrimStr(support::ReadIniValue("Score", "Allow", ini))),
          &value) &&
      value <= -1) {
    score.allow_on = true;
    score.allow = value;
  }
  return score;
}

// One stage: the lists of ask, their score, what the score rule does.
void Stage(std::ostream& out, const char* title, QueryListsFn query_lists, int32_t ask,
           const LookupRequest& request, const std::string& sender_domain, const Score& score,
           bool sbl) {
  auto report = std::make_unique<DravixListReport>();
  // The arrays made by Short() are temporaries that last until this statement ends, so their
  // pointers are good for this call only.
  const int32_t count = query_lists(ask, Short(request.address).data(), Short(sender_domain).data(),
                                    Short(request.helo).data(), report.get());
  out << title << ":\n";
  std::string listed_by, triggers;
  // The count comes from the library, so it is also held to the size of the array.
  for (int32_t i = 0; i < count && i < DRAVIX_LISTS_MAX; ++i) {
    DravixListAnswer& l = report->lists[i];
    // Ends each text inside its array, so that printing it cannot run past the end.
    l.name[sizeof l.name - 1] = '\0';
    l.zone[sizeof l.zone - 1] = '\0';
    l.txt[sizeof l.txt - 1] = '\0';
    if (l.state == DRAVIX_LIST_NOT_ASKED) continue;
    out << "  list " << l.name << " (" << l.zone << ", " << QueryText(l.query) << ", weight "
        << l.weight;
    if (l.trigger != 0) out << ", trigger " << static_cast<char>(l.trigger);
    out << "): ";
    for (int32_t r = 0; r < l.record_count && r < DRAVIX_RECORDS_MAX; ++r) {
      out << Dotted(l.records[r]) << " ";
    }
    out << StateText(l.state);
    if (l.txt[0] != '\0') out << "; TXT \"" << l.txt << "\"";
    out << "\n";
    if (l.state == DRAVIX_LIST_COUNTED) {
      // Only lists with a positive weight are named as the reason for a refusal, since the others
      // do not raise the score. Triggers are gathered from every counted list, whatever its
      // weight.
      if (l.weight > 0) listed_by += (listed_by.empty() ? "" : ", ") + std::string(l.name);
      if (l.trigger != 0) triggers += static_cast<char>(l.trigger);
    }
  }
  out << "  score " << report->score;
  if (!triggers.empty()) out << ", list triggers " << triggers;
  out << "\n  verdict: ";
  // Allow is tested first and so overrides the SBL rule: with Allow=-5, a score of -6 is treated
  // as whitelisted even when sbl is set.
  if (score.allow_on && report->score <= score.allow) {
    out << "treated as whitelisted (Allow=" << score.allow << "); no blocklist rule refuses\n";
  } else if (score.refuse_on && report->score >= score.refuse) {
    out << "refused (Refuse=" << score.refuse << "): 554 5.7.1 " << request.address << " listed by "
        << listed_by << "\n";
  } else if (sbl || triggers.find('S') != std::string::npos) {
    out << "refused by the SBL rule\n";
  } else {
    out << "not refused by the lists\n";
  }
}

}  // namespace

int RunDnsLookup(const std::string& workdir, const LookupRequest& request, std::ostream& out,
                 std::ostream& err) {
  std::error_code ec;
  std::filesystem::current_path(workdir, ec);
  if (ec) {
    err << "cannot enter " << workdir << ": " << ec.message() << "\n";
    return 1;
  }
  std::string error;
  const std::string file = platform::LibraryFileName("dravix");
  // Held until the function returns, because the two function pointers below point into this
  // library.
  std::unique_ptr<platform::Library> dravix = platform::Library::Open(file, &error);
  if (!dravix) {
    err << "cannot load " << file << " in " << workdir << ": " << error << "\n";
    return 1;
  }
  const auto query = reinterpret_cast<QueryIPAddressFn>(dravix->Symbol("QueryIPAddress"));
  const auto query_lists = reinterpret_cast<QueryListsFn>(dravix->Symbol("QueryLists"));
  // Only QueryIPAddress is required; without QueryLists the site list stages are left out.
  if (!query) {
    err << file << " has no QueryIPAddress\n";
    return 1;
  }
  support::IniList ini;
  support::LoadIniFile("vorlyn.ini", ini, '=');
  const Score score = ReadScore(ini);
  std::string sender_domain = request.sender;
  if (const size_t at = sender_domain.rfind('@'); at != std::string::npos) {
    sender_domain = sender_domain.substr(at + 1);
  }
  while (!sender_domain.empty() && sender_domain.back() == '>') sender_domain.pop_back();

  out << "settings: " << workdir << "/vorlyn.ini\n";
  // A length byte of 0 is an empty string in the form Short() makes.
  const unsigned char empty[1] = {0};
  int32_t info = 0;
  const int32_t code = query(Short(request.address).data(), &info, empty);
  const std::string trigger = DnsblTrigger(code, true);
  out << "[DNSBL] client address " << request.address << ": code " << code
      << (trigger.empty() ? "" : " (trigger " + trigger + ")") << "\n";
  std::string dbl;
  // Without a sender domain, both this query and the MAIL FROM stage are skipped.
  if (!sender_domain.empty()) {
    info = 0;
    const int32_t domain_code = query(Short(sender_domain).data(), &info, empty);
    dbl = DnsblTrigger(domain_code, false);
    out << "[DNSBL] sender domain " << sender_domain << ": code " << domain_code
        << (dbl.empty() ? "" : " (trigger N)") << "\n";
  }
  if (query_lists) {
    // The address's S trigger counts at the greeting only. The MAIL FROM stage passes false, so
    // there the SBL rule needs an S from one of the lists.
    Stage(out, "greeting (client address and HELO lists)", query_lists,
          DRAVIX_ASK_IP | DRAVIX_ASK_HELO, request, sender_domain, score, trigger == "S");
    if (!sender_domain.empty()) {
      Stage(out, "MAIL FROM (client address and sender lists)", query_lists,
            DRAVIX_ASK_IP | DRAVIX_ASK_SENDER, request, sender_domain, score, false);
    }
  } else {
    out << file << " has no site lists (no QueryLists)\n";
  }
  // A refusal is a result, not an error, so the verdict does not change the return value.
  return 0;
}

}  // namespace vorlyn::hostkit
