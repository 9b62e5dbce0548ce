// Scripted orvik: checkaddress answers the code a test scripted for the address, the recipient
// cache is a real in-memory map (nothing expires by itself; a test scripts the removal count
// that the next CacheCheck reports), and every call is recorded. One mutex guards the state;
// no exception leaves an export.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/addon_exports.h"
#include "tests/addons/scripted_addons.h"

namespace {

// The verdicts and the cache are separate: what checkaddress answers never enters the cache by
// itself, only AddToRcptlist and SeedOrvikCache put entries there.
struct State {
  std::mutex mu;
  // Guarded by mu.
  std::map<std::string, int16_t> verdicts;
  // Keyed by the exact bytes of the address, so spellings that differ in case are different
  // entries.
  std::map<std::string, char> cache;
  // Handed out by the next CacheCheck, which sets it back to 0.
  int16_t pending_removal = 0;
  std::vector<OrvikCallRecord> calls;
};

State& state() {
  // Created by the first export that runs; C++ guarantees that threads arriving together see one
  // finished object.
  static State s;
  return s;
}

// Runs body; an exception ends as the fallback result.
template <class R, class Body>
R Guarded(R fallback, Body body) {
  // Nothing may be thrown through the C interface, so even a failed allocation ends as the
  // fallback. The lock taken inside body is released on the way out.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

std::string ShortTextString(const unsigned char* text) {
  if (!text) return std::string();
  // Takes the length from the first byte, so a NUL within the text is kept here, although it ends
  // the text for whoever reads the record as a C string.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void CopyText(const std::string& text, char (&out)[256]) {
  // Leaves the last byte for the NUL, so a text of 255 characters still fits whole.
  size_t n = text.size() < 255 ? text.size() : 255;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

OrvikCallRecord Call(int32_t kind, const std::string& address) {
  // Zero-filled, so fields that do not apply to a kind of call read as empty text, '\0' or 0.
  OrvikCallRecord call{};
  call.kind = kind;
  CopyText(address, call.address);
  return call;
}

}  // namespace

extern "C" {

SCRIPTED_ADDON_EXPORT uint8_t CacheCheck(const unsigned char* address, char* verdict,
                                         int16_t* removed) {
  return Guarded<uint8_t>(0, [&]() -> uint8_t {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string key = ShortTextString(address);
    OrvikCallRecord call = Call(kOrvikCacheCheck, key);
    // Reported whether or not the address is found. With 3 scripted, the next CacheCheck gives 3
    // and the one after it 0.
    if (removed) *removed = s.pending_removal;
    // Cleared even when removed is null, so such a call also uses up the scripted number.
    s.pending_removal = 0;
    auto it = s.cache.find(key);
    if (it != s.cache.end()) {
      call.found = 1;
      call.verdict = it->second;
      // On a miss *verdict keeps the caller's value; only the result 0 tells that nothing was
      // found.
      if (verdict) *verdict = it->second;
    }
    // Added after the lookup, because the record also holds the result and the character found.
    s.calls.push_back(call);
    return call.found;
  });
}

SCRIPTED_ADDON_EXPORT int16_t checkaddress(const unsigned char* server,
                                           const unsigned char* address) {
  return Guarded<int16_t>(0, [&]() -> int16_t {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string key = ShortTextString(address);
    OrvikCallRecord call = Call(kOrvikCheckAddress, key);
    // The server is only recorded; the lookup below goes by the address alone.
    CopyText(ShortTextString(server), call.server);
    s.calls.push_back(call);
    auto it = s.verdicts.find(key);
    // Looks up without inserting, so unscripted addresses leave the table unchanged.
    return it == s.verdicts.end() ? int16_t{0} : it->second;
  });
}

SCRIPTED_ADDON_EXPORT void AddToRcptlist(const unsigned char* address, char verdict) {
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string key = ShortTextString(address);
    OrvikCallRecord call = Call(kOrvikAddToRcptlist, key);
    call.verdict = verdict;
    s.calls.push_back(call);
    // Adding an address again replaces its verdict, so RcptlistCount grows only with new
    // addresses.
    s.cache[key] = verdict;
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT int16_t RcptlistCount(void) {
  return Guarded<int16_t>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The count query is a recorded call too, with an empty address, so it takes up an index among
    // the calls a test reads back.
    s.calls.push_back(Call(kOrvikRcptlistCount, std::string()));
    return static_cast<int16_t>(s.cache.size());
  });
}

SCRIPTED_ADDON_EXPORT void ScriptOrvikVerdict(const char* address, int16_t code) {
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // A null address is stored under "", the key that checkaddress uses for a null or empty
    // address.
    s.verdicts[address ? address : ""] = code;
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT void ScriptOrvikRemoval(int16_t removed) {
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Replaces a number not yet reported rather than adding to it: scripting 2 and then 5 makes
    // the next CacheCheck report 5.
    s.pending_removal = removed;
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT void SeedOrvikCache(const char* address, char verdict) {
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Fills the same map as AddToRcptlist, so CacheCheck finds the entry and RcptlistCount counts
    // it.
    s.cache[address ? address : ""] = verdict;
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT int32_t OrvikCallCount(void) {
  return Guarded<int32_t>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Reading the records adds none, so a test can call this and OrvikCall without shifting the
    // indexes.
    return static_cast<int32_t>(s.calls.size());
  });
}

SCRIPTED_ADDON_EXPORT int32_t OrvikCall(int32_t index, OrvikCallRecord* out) {
  return Guarded<int32_t>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Valid indexes run from 0 to one less than OrvikCallCount; otherwise *out is left as it was.
    if (!out || index < 0 || static_cast<size_t>(index) >= s.calls.size()) return 0;
    *out = s.calls[static_cast<size_t>(index)];
    return 1;
  });
}

SCRIPTED_ADDON_EXPORT void ResetScriptedOrvik(void) {
  Guarded<int>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.verdicts.clear();
    s.cache.clear();
    // Without this, a removal scripted but never reported would show up in the next test's first
    // CacheCheck.
    s.pending_removal = 0;
    s.calls.clear();
    return 0;
  });
}

}  // extern "C"

// The exports keep the types the plug-in binds them with.
static_assert(std::is_same_v<decltype(&CacheCheck), CacheCheckFn>);
// The alias is compared with the function's exact type, so a changed parameter or result width
// stops the build rather than corrupting a call bound by name.
static_assert(std::is_same_v<decltype(&checkaddress), checkaddressFn>);
static_assert(std::is_same_v<decltype(&AddToRcptlist), AddToRcptlistFn>);
static_assert(std::is_same_v<decltype(&RcptlistCount), RcptlistCountFn>);
static_assert(std::is_same_v<decltype(&ScriptOrvikVerdict), ScriptOrvikVerdictFn>);
static_assert(std::is_same_v<decltype(&ScriptOrvikRemoval), ScriptOrvikRemovalFn>);
static_assert(std::is_same_v<decltype(&SeedOrvikCache), SeedOrvikCacheFn>);
static_assert(std::is_same_v<decltype(&OrvikCallCount), OrvikCallCountFn>);
static_assert(std::is_same_v<decltype(&OrvikCall), OrvikCallFn>);
static_assert(std::is_same_v<decltype(&ResetScriptedOrvik), ResetScriptedOrvikFn>);
