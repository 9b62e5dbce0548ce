#include "plugin/addons.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "abi/dravix_exports.h"
#include "plugin/host_services.h"
#include "platform/library.h"
#include "support/text.h"

namespace vorlyn::host {
namespace {

struct Export {
  const char* name;
  size_t offset;  // of the function pointer inside the Api struct
  bool optional = false;  // a library without it is still used; the pointer stays null
};

#define VORLYN_EXPORT(Api, member, name) \
  { name, offsetof(Api, member) }
#define VORLYN_OPTIONAL_EXPORT(Api, member, name) \
  { name, offsetof(Api, member), true }

const Export kQuorrelExports[] = {
    VORLYN_EXPORT(QuorrelApi, NewTrans, "Evt_NewTrans"),
    VORLYN_EXPORT(QuorrelApi, RemoveTrans, "Evt_RemoveTrans"),
    VORLYN_EXPORT(QuorrelApi, AddFlag, "Evt_AddFlag"),
    VORLYN_EXPORT(QuorrelApi, CheckFlag, "Evt_CheckFlag"),
    VORLYN_EXPORT(QuorrelApi, GetFlags, "Evt_GetFlags"),
    VORLYN_EXPORT(QuorrelApi, SetLastEvent, "Evt_SetLastEvent"),
    VORLYN_EXPORT(QuorrelApi, GetLastEvent, "Evt_GetLastEvent"),
    VORLYN_EXPORT(QuorrelApi, RefreshDictionary, "Evt_RefreshDictionary"),
    VORLYN_EXPORT(QuorrelApi, AddToBlacklist, "Evt_AddToBlacklist"),
    VORLYN_EXPORT(QuorrelApi, BLCheck, "Evt_BLCheck"),
    VORLYN_EXPORT(QuorrelApi, BlacklistCount, "Evt_BlacklistCount"),
    VORLYN_EXPORT(QuorrelApi, SetTTL, "Evt_SetTTL"),
    VORLYN_EXPORT(QuorrelApi, RebuildBlacklist, "Evt_RebuildBlacklist"),
    VORLYN_EXPORT(QuorrelApi, MatchesMask, "Evt_MatchesMask"),
    VORLYN_EXPORT(QuorrelApi, InlineDecode, "Evt_InlineDecode"),
};

const Export kDravixExports[] = {
    VORLYN_EXPORT(DravixApi, QueryIPAddress, "QueryIPAddress"),
    VORLYN_EXPORT(DravixApi, DNSCacheCount, "DNSCacheCount"),
    VORLYN_EXPORT(DravixApi, DNSCacheHitRate, "DNSCacheHitRate"),
    VORLYN_OPTIONAL_EXPORT(DravixApi, QueryLists, "QueryLists"),
    VORLYN_OPTIONAL_EXPORT(DravixApi, DravixNextNotice, "DravixNextNotice"),
    VORLYN_OPTIONAL_EXPORT(DravixApi, DravixZoneStatus, "DravixZoneStatus"),
};

const Export kOrvikExports[] = {
    VORLYN_EXPORT(OrvikApi, CacheCheck, "CacheCheck"),
    VORLYN_EXPORT(OrvikApi, checkaddress, "checkaddress"),
    VORLYN_EXPORT(OrvikApi, AddToRcptlist, "AddToRcptlist"),
    VORLYN_EXPORT(OrvikApi, RcptlistCount, "RcptlistCount"),
};

#undef VORLYN_EXPORT
#undef VORLYN_OPTIONAL_EXPORT

// The blocklist add-on's warnings (refused queries, failed lookups) into the host's log, under
// the lookups' category; the add-on limits how often each one comes.
void VORLYN_CDECL WriteDravixWarning(const char* line, void* /*context*/) {
  if (line != nullptr) WriteLog(kLogLookup, kPriorityFailure, line);
}

// An optional export that the plug-in calls once the library is bound (with attach) and before
// it lets the library go; a library without it works as before.
void HookDravixLog(platform::Library& library, bool attach) {
  void* symbol = library.Symbol("SetDravixLog");
  if (symbol == nullptr) return;
  SetDravixLogFn set = nullptr;
  std::memcpy(&set, &symbol, sizeof symbol);
  if (attach) {
    set(&WriteDravixWarning, nullptr);
  } else {
    set(nullptr, nullptr);
  }
}

// One optional library: its presence flag, and its functions once bound.
template <class Api>
class Addon {
 public:
  using Hook = void (*)(platform::Library& library, bool attach);

  Addon(std::string file_name, const char* label, const Export* exports, size_t count,
        Hook hook = nullptr)
      : file_name_(std::move(file_name)),
        label_(label),
        exports_(exports),
        count_(count),
        hook_(hook) {}

  // Clearing ready_ sends callers back to Get(), which answers null while the file is absent.
  // bound_ is kept, so a later Detect() that finds the file lets Get() publish the old binding
  // again without a second Bind().
  void Detect() {
    present_.store(support::FileExists(file_name_));
    if (!present()) ready_.store(nullptr);
  }
  bool present() const { return present_.load(std::memory_order_relaxed); }

  // The bound functions once a call has bound them, without the function-local static and
  // the two loads behind it: the handler asks for the tracker on every event.
  static const Api* Ready() { return ready_.load(std::memory_order_acquire); }

  const Api* Get() {
    if (!present()) return nullptr;
    const Api* api = bound_.load(std::memory_order_acquire);
    if (!api) {
      std::lock_guard<std::mutex> lock(mu_);
      // Another thread may have failed in Bind() while this one waited for the lock. Without this
      // second look, each waiting thread would open the library again and write its own log line.
      if (!present()) return nullptr;
      if (!bound_.load()) Bind();
      api = bound_.load();
      if (!api) return nullptr;
    }
    ready_.store(api, std::memory_order_release);
    // A Detect() that found the file gone meanwhile wins.
    if (!present()) {
      ready_.store(nullptr);
      return nullptr;
    }
    return api;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.store(nullptr);
    bound_.store(nullptr);
    if (library_ && hook_) hook_(*library_, false);
    library_.reset();
  }

 private:
  // Requires: mu_ held.
  void Bind() {
    std::string error;
    std::unique_ptr<platform::Library> library = platform::Library::Open(file_name_, &error);
    if (library) {
      for (size_t i = 0; i < count_; ++i) {
        void* fn = library->Symbol(exports_[i].name);
        if (!fn && exports_[i].optional) continue;
        if (!fn) {
          error = std::string("function ") + exports_[i].name + " is missing";
          library.reset();
          break;
        }
        std::memcpy(reinterpret_cast<unsigned char*>(&api_) + exports_[i].offset, &fn, sizeof fn);
      }
    }
    if (!library) {
      present_.store(false);
      WriteLog(kLogGeneral, kPriorityFailure,
               std::string("Vorlyn: ") + label_ + " addon " + file_name_ +
                   " cannot be used and counts as absent: " + error);
      return;
    }
    library_ = std::move(library);
    if (hook_) hook_(*library_, true);
    bound_.store(&api_, std::memory_order_release);
  }

  const std::string file_name_;
  const char* label_;
  const Export* exports_;
  size_t count_;
  Hook hook_;
  std::atomic<bool> present_{false};
  std::atomic<const Api*> bound_{nullptr};
  // bound_ while present_ holds; null after Detect() finds no file and after Release().
  static inline std::atomic<const Api*> ready_{nullptr};
  std::mutex mu_;
  // Guarded by mu_ (api_ is read-only once bound_ points at it).
  Api api_{};
  std::unique_ptr<platform::Library> library_;
};

// The function-local static is built on the first call, so it is usable even from another file's
// static initialiser.
Addon<QuorrelApi>& QuorrelAddon() {
  static Addon<QuorrelApi> addon(platform::LibraryFileName("quorrel"), "Quorrel", kQuorrelExports,
                                 std::size(kQuorrelExports));
  return addon;
}

Addon<DravixApi>& DravixAddon() {
  static Addon<DravixApi> addon(platform::LibraryFileName("dravix"), "DNSBL", kDravixExports,
                                std::size(kDravixExports), &HookDravixLog);
  return addon;
}

Addon<OrvikApi>& OrvikAddon() {
  static Addon<OrvikApi> addon(platform::LibraryFileName("orvik"), "Orvik", kOrvikExports,
                               std::size(kOrvikExports));
  return addon;
}

}  // namespace

void DetectAddons() {
  QuorrelAddon().Detect();
  OrvikAddon().Detect();
  DravixAddon().Detect();
}

void ReleaseAddons() {
  QuorrelAddon().Release();
  OrvikAddon().Release();
  DravixAddon().Release();
}

bool QuorrelPresent() { return QuorrelAddon().present(); }
bool DravixPresent() { return DravixAddon().present(); }
bool OrvikPresent() { return OrvikAddon().present(); }

const QuorrelApi* Quorrel() {
  if (const QuorrelApi* api = Addon<QuorrelApi>::Ready()) return api;
  return QuorrelAddon().Get();
}

const DravixApi* Dravix() {
  if (const DravixApi* api = Addon<DravixApi>::Ready()) return api;
  return DravixAddon().Get();
}

const OrvikApi* Orvik() {
  if (const OrvikApi* api = Addon<OrvikApi>::Ready()) return api;
  return OrvikAddon().Get();
}

// "abc" becomes the bytes 3, a, b, c with zeros after them; 300 characters become the length byte
// 255 and the first 255 characters. The text then fills the array, so readers must go by the
// length byte and not look for a NUL.
ShortText::ShortText(std::string_view ansi) {
  size_t n = ansi.size() < 255 ? ansi.size() : 255;
  bytes_[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(bytes_.data() + 1, ansi.data(), n);
}

// Narrows first, so the 255 limit counts narrowed bytes and not UTF-16 units.
ShortText::ShortText(std::u16string_view wide) : ShortText(support::Narrow(wide)) {}

}  // namespace vorlyn::host
