// The three optional libraries: quorrel (the tracker), dravix (blocklist queries) and orvik
// (recipient verification). Presence is decided at load by the file's existence in the
// working folder; each library is bound by file name on its first use. A library that is
// present but cannot be bound, or lacks a function, counts as absent from then on, and one
// log line says why. Internally locked; any thread may call these.
#ifndef VORLYN_PLUGIN_ADDONS_H_
#define VORLYN_PLUGIN_ADDONS_H_

#include <array>
#include <string>
#include <string_view>

#include "abi/addon_exports.h"
#include "abi/dravix_exports.h"
#include "abi/quorrel_exports.h"

namespace vorlyn::host {

struct QuorrelApi {
  Evt_NewTransFn NewTrans;
  Evt_RemoveTransFn RemoveTrans;
  Evt_AddFlagFn AddFlag;
  Evt_CheckFlagFn CheckFlag;
  Evt_GetFlagsFn GetFlags;
  Evt_SetLastEventFn SetLastEvent;
  Evt_GetLastEventFn GetLastEvent;
  Evt_RefreshDictionaryFn RefreshDictionary;
  Evt_AddToBlacklistFn AddToBlacklist;
  Evt_BLCheckFn BLCheck;
  Evt_BlacklistCountFn BlacklistCount;
  Evt_SetTTLFn SetTTL;
  Evt_RebuildBlacklistFn RebuildBlacklist;
  Evt_MatchesMaskFn MatchesMask;
  Evt_InlineDecodeFn InlineDecode;
};

struct DravixApi {
  QueryIPAddressFn QueryIPAddress;
  DNSCacheCountFn DNSCacheCount;
  DNSCacheHitRateFn DNSCacheHitRate;
  // Optional: null for a library without the site's own lists.
  QueryListsFn QueryLists;
  DravixNextNoticeFn DravixNextNotice;
  DravixZoneStatusFn DravixZoneStatus;
};

struct OrvikApi {
  CacheCheckFn CacheCheck;
  checkaddressFn checkaddress;
  AddToRcptlistFn AddToRcptlist;
  RcptlistCountFn RcptlistCount;
};

// Sets the three presence flags from "quorrel.so", "orvik.so" and "dravix.so" in the current
// directory. Runs at load.
void DetectAddons();
// Unbinds every bound library. Runs at unload.
void ReleaseAddons();

bool QuorrelPresent();
bool DravixPresent();
bool OrvikPresent();

// The bound functions, or null when the library is absent or could not be bound.
const QuorrelApi* Quorrel();
const DravixApi* Dravix();
const OrvikApi* Orvik();

// A length byte and up to 255 ANSI characters; longer texts are cut.
class ShortText {
 public:
  explicit ShortText(std::string_view ansi);
  explicit ShortText(std::u16string_view wide);
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, 256> bytes_{};
};

}  // namespace vorlyn::host

#endif  // VORLYN_PLUGIN_ADDONS_H_
