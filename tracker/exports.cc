// The 15 C exports of quorrel.so. Each wrapper reads the clock once if it needs the time,
// converts its arguments, calls the tables or text services below, and stops every exception:
// nothing but a plain result leaves the library, and every lock is released by its scope.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/codepage.h"
#include "platform/thread_text.h"
#include "support/utils.h"
#include "tracker/blacklist.h"
#include "tracker/inline_decode.h"
#include "tracker/mask_match.h"
#include "abi/quorrel_exports.h"
#include "tracker/transaction_table.h"

#define QUORREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorlyn::tracker {
namespace {

constexpr size_t kInitialCapacity = 256;

// The library's state from load to unload. Members are built in order (transaction table,
// then blacklist) and destroyed in reverse: the blacklist is freed under its lock first, then
// the transaction table under its own.
struct TrackTables {
  TransactionTable transactions{kInitialCapacity};
  Blacklist blacklist{kInitialCapacity};
};

bool StartUtilsAtLoad() {
  try {
    support::StartUtils();
  } catch (...) {
  }
  return true;
}

// Dynamic initialisation within one file runs in order of definition: the clock is bound
// before the tables exist.
[[maybe_unused]] const bool g_utils_started = StartUtilsAtLoad();
TrackTables g_tables;
// What Evt_InlineDecode hands out, one copy per calling thread.
platform::ThreadText g_decoded;

uint64_t Now() { return support::GetTickCount64(); }

// A short text: a length byte, then that many characters.
std::u16string WidenShortText(const unsigned char* text) {
  if (text == nullptr) return {};
  return platform::AnsiToWide(
      std::string_view(reinterpret_cast<const char*>(text) + 1, static_cast<size_t>(text[0])));
}

}  // namespace
}  // namespace vorlyn::tracker

using vorlyn::tracker::g_decoded;
using vorlyn::tracker::g_tables;
using vorlyn::tracker::Now;

// ---- Transaction table ---------------------------------------------------------------------

QUORREL_EXPORT void VORLYN_CDECL Evt_NewTrans(uint32_t key) {
  try {
    g_tables.transactions.NewTrans(key, Now());
  } catch (...) {
  }
}

QUORREL_EXPORT void VORLYN_CDECL Evt_RemoveTrans(uint32_t key) {
  try {
    g_tables.transactions.RemoveTrans(key);
  } catch (...) {
  }
}

QUORREL_EXPORT void VORLYN_CDECL Evt_AddFlag(uint32_t key, uint32_t flag) {
  try {
    g_tables.transactions.AddFlag(key, flag);
  } catch (...) {
  }
}

QUORREL_EXPORT uint8_t VORLYN_CDECL Evt_CheckFlag(uint32_t key, uint32_t mask) {
  try {
    return g_tables.transactions.CheckFlag(key, mask) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QUORREL_EXPORT uint32_t VORLYN_CDECL Evt_GetFlags(uint32_t key) {
  try {
    return g_tables.transactions.GetFlags(key);
  } catch (...) {
    return 0;
  }
}

QUORREL_EXPORT void VORLYN_CDECL Evt_SetLastEvent(uint32_t key, int32_t event) {
  try {
    g_tables.transactions.SetLastEvent(key, event);
  } catch (...) {
  }
}

QUORREL_EXPORT uint32_t VORLYN_CDECL Evt_GetLastEvent(uint32_t key) {
  try {
    return g_tables.transactions.GetLastEvent(key);
  } catch (...) {
    return 0;
  }
}

QUORREL_EXPORT uint16_t VORLYN_CDECL Evt_RefreshDictionary(void) {
  try {
    return g_tables.transactions.Sweep(Now());
  } catch (...) {
    return 0;
  }
}

// ---- Host blacklist ------------------------------------------------------------------------

QUORREL_EXPORT void VORLYN_CDECL Evt_AddToBlacklist(uint32_t key, uint32_t ttl) {
  try {
    g_tables.blacklist.Add(key, ttl, Now());
  } catch (...) {
  }
}

QUORREL_EXPORT uint8_t VORLYN_CDECL Evt_BLCheck(uint32_t key) {
  try {
    return g_tables.blacklist.Listed(key) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QUORREL_EXPORT uint16_t VORLYN_CDECL Evt_BlacklistCount(void) {
  try {
    return g_tables.blacklist.Count();
  } catch (...) {
    return 0;
  }
}

QUORREL_EXPORT void VORLYN_CDECL Evt_SetTTL(uint32_t ttl) {
  try {
    g_tables.blacklist.SetDefaultTtl(ttl);
  } catch (...) {
  }
}

QUORREL_EXPORT uint16_t VORLYN_CDECL Evt_RebuildBlacklist(uint8_t clear_all) {
  try {
    if (clear_all != 0) {
      g_tables.blacklist.Clear();
      return 0;
    }
    return g_tables.blacklist.RemoveExpired(Now());
  } catch (...) {
    return 0;
  }
}

// ---- Text services -------------------------------------------------------------------------

QUORREL_EXPORT uint8_t VORLYN_CDECL Evt_MatchesMask(const unsigned char* text,
                                                    const unsigned char* mask) {
  try {
    if (text == nullptr || mask == nullptr) return 0;
    return vorlyn::tracker::MatchesMask(vorlyn::tracker::WidenShortText(text),
                                        vorlyn::tracker::WidenShortText(mask))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

// The result lives in storage private to the calling thread and stays valid until that
// thread's next call.
QUORREL_EXPORT const char* VORLYN_CDECL Evt_InlineDecode(const char* line) {
  try {
    return g_decoded.Store(vorlyn::tracker::InlineDecodeAnsi(
        line == nullptr ? std::string_view() : std::string_view(line)));
  } catch (...) {
    return g_decoded.Store({});
  }
}

// The exports keep the types the plug-in binds them with.
static_assert(std::is_same_v<decltype(&Evt_NewTrans), Evt_NewTransFn>);
static_assert(std::is_same_v<decltype(&Evt_RemoveTrans), Evt_RemoveTransFn>);
static_assert(std::is_same_v<decltype(&Evt_AddFlag), Evt_AddFlagFn>);
static_assert(std::is_same_v<decltype(&Evt_CheckFlag), Evt_CheckFlagFn>);
static_assert(std::is_same_v<decltype(&Evt_GetFlags), Evt_GetFlagsFn>);
static_assert(std::is_same_v<decltype(&Evt_SetLastEvent), Evt_SetLastEventFn>);
static_assert(std::is_same_v<decltype(&Evt_GetLastEvent), Evt_GetLastEventFn>);
static_assert(std::is_same_v<decltype(&Evt_RefreshDictionary), Evt_RefreshDictionaryFn>);
static_assert(std::is_same_v<decltype(&Evt_AddToBlacklist), Evt_AddToBlacklistFn>);
static_assert(std::is_same_v<decltype(&Evt_BLCheck), Evt_BLCheckFn>);
static_assert(std::is_same_v<decltype(&Evt_BlacklistCount), Evt_BlacklistCountFn>);
static_assert(std::is_same_v<decltype(&Evt_SetTTL), Evt_SetTTLFn>);
static_assert(std::is_same_v<decltype(&Evt_RebuildBlacklist), Evt_RebuildBlacklistFn>);
static_assert(std::is_same_v<decltype(&Evt_MatchesMask), Evt_MatchesMaskFn>);
static_assert(std::is_same_v<decltype(&Evt_InlineDecode), Evt_InlineDecodeFn>);
