// The four C exports of orvik.so. Each wrapper reads the clock once if it needs the time,
// converts its short-text arguments, calls the cache or the primary-server check, and stops
// every exception: nothing but a plain result leaves the library.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "abi/addon_exports.h"
#include "addons/orvik/primary_check.h"
#include "addons/orvik/rcpt_cache.h"
#include "addons/orvik/smtp_client.h"
#include "addons/orvik/verify_settings.h"
#include "support/ini.h"
#include "support/text.h"
#include "support/utils.h"

#define ORVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorlyn::orvik {
namespace {

// Lines for the operator go to standard error: the library has no host log of its own.
void Complain(const std::string& text) {
  const std::string line = "orvik: " + support::SingleLine(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

// The library's state, built at the first call: the settings of "vorlyn.ini" in the current
// directory (only read from then on) and the recipient cache.
struct Orvik {
  Orvik() : settings(Load()), cache(Lifetimes(settings)) {}

  static VerifySettings Load() {
    support::IniList ini;
    support::LoadIniFile("vorlyn.ini", ini, '=');
    std::vector<std::string> problems;
    VerifySettings loaded = LoadVerifySettings(ini, LocalHostName(), &problems);
    for (const std::string& problem : problems) Complain("vorlyn.ini " + problem);
    return loaded;
  }

  static RcptCache::Lifetimes Lifetimes(const VerifySettings& s) {
    return {uint64_t{s.cache_accept_seconds} * 1000, uint64_t{s.cache_reject_seconds} * 1000,
            uint64_t{s.cache_unclear_seconds} * 1000};
  }

  const VerifySettings settings;
  RcptCache cache;
};

Orvik& Instance() {
  static Orvik orvik;  // a failed construction is tried again at the next call
  return orvik;
}

bool StartUtilsAtLoad() {
  try {
    support::StartUtils();
  } catch (...) {
  }
  return true;
}

[[maybe_unused]] const bool g_utils_started = StartUtilsAtLoad();

std::string_view ShortText(const unsigned char* text) {
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text) + 1, text[0]);
}

}  // namespace
}  // namespace vorlyn::orvik

using vorlyn::orvik::Instance;
using vorlyn::orvik::ShortText;

ORVIK_EXPORT uint8_t VORLYN_CDECL CacheCheck(const unsigned char* address, char* verdict,
                                             int16_t* removed) {
  if (removed != nullptr) *removed = 0;
  try {
    const vorlyn::orvik::RcptCache::Lookup lookup =
        Instance().cache.Check(ShortText(address), vorlyn::support::GetTickCount64());
    if (removed != nullptr) *removed = lookup.removed;
    if (lookup.found && verdict != nullptr) *verdict = lookup.verdict;
    return lookup.found ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ORVIK_EXPORT int16_t VORLYN_CDECL checkaddress(const unsigned char* server,
                                               const unsigned char* address) {
  try {
    std::string failure;
    const std::string_view server_name = ShortText(server);
    const std::string_view recipient = ShortText(address);
    vorlyn::orvik::Orvik& orvik = Instance();
    const int16_t code = vorlyn::orvik::CheckAddress(server_name, recipient, orvik.settings, &failure);
    if (!failure.empty()) {
      vorlyn::orvik::Complain("primary server " + std::string(server_name) + ", address " +
                              std::string(recipient) + ": " + failure +
                              "; the address counts as acceptable");
    }
    // Every answer is cached, also those the caller does not store (no answer, a temporary
    // refusal: for a short while), so that asking again at once finds it instead of the server.
    orvik.cache.Add(recipient, vorlyn::orvik::VerdictCharacter(code),
                    vorlyn::support::GetTickCount64());
    return code;
  } catch (...) {
    return vorlyn::orvik::kNoVerdict;
  }
}

ORVIK_EXPORT void VORLYN_CDECL AddToRcptlist(const unsigned char* address, char verdict) {
  try {
    Instance().cache.Add(ShortText(address), verdict, vorlyn::support::GetTickCount64());
  } catch (...) {
  }
}

ORVIK_EXPORT int16_t VORLYN_CDECL RcptlistCount(void) {
  try {
    return static_cast<int16_t>(Instance().cache.Count());
  } catch (...) {
    return 0;
  }
}

static_assert(std::is_same_v<decltype(&CacheCheck), CacheCheckFn>);
static_assert(std::is_same_v<decltype(&checkaddress), checkaddressFn>);
static_assert(std::is_same_v<decltype(&AddToRcptlist), AddToRcptlistFn>);
static_assert(std::is_same_v<decltype(&RcptlistCount), RcptlistCountFn>);
