// Scripted dravix: the three blocklist exports answer from a table that a test fills through
// ScriptDravixAnswer and ScriptDravixCache, and every query is recorded. One mutex guards the
// state; no exception leaves an export.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/addon_exports.h"
#include "tests/addons/scripted_addons.h"

namespace {

// What one scripted name answers. QueryIPAddress starts from a default-built Answer, so these
// initial values are also the reply for a name without a script; -1 leaves the cache count alone.
struct Answer {
  int32_t code = 0;
  int32_t info_out = 0;
  int32_t count_after = -1;
};

struct State {
  std::mutex mu;
  // Guarded by mu.
  std::map<std::string, Answer> answers;
  // In order of arrival, so the position is the index DravixCall takes. It grows until
  // ResetScriptedDravix.
  std::vector<DravixCallRecord> calls;
  int32_t count = 0;
  int32_t hit_rate = 0;
};

State& state() {
  // Built on first use, which C++ makes thread-safe, so an export works however early it is
  // called.
  static State s;
  return s;
}

// Runs body; an exception ends as the fallback result.
template <class R, class Body>
R Guarded(R fallback, Body body) {
  // The exports take their lock inside body, so unwinding releases the mutex before the fallback
  // is returned.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

std::string ShortTextString(const unsigned char* text) {
  if (!text) return std::string();
  // The first byte is the length and the characters follow without needing a terminator: 3, 'a',
  // 'b', 'c' gives "abc". A null pointer reads as empty text.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void CopyText(const std::string& text, char (&out)[256]) {
  // Stops at 255 so that the NUL still fits in out[255]. A short text has at most 255 characters,
  // so none is cut.
  size_t n = text.size() < 255 ? text.size() : 255;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

SCRIPTED_ADDON_EXPORT int32_t QueryIPAddress(const unsigned char* name, int32_t* info,
                                             const unsigned char* empty) {
  return Guarded<int32_t>(0, [&] {
    State& s = state();
    // Held for the whole query, so the record, the answer and the new count belong together when
    // threads overlap.
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string key = ShortTextString(name);
    DravixCallRecord call{};
    CopyText(key, call.name);
    // Has to be read before the answer overwrites *info below. A null pointer is recorded as 0.
    call.info_in = info ? *info : 0;
    // -1 keeps a null pointer apart from an empty text, whose length byte is 0.
    call.extra_length = empty ? empty[0] : -1;
    s.calls.push_back(call);
    Answer answer;
    // Uses find rather than operator[], so asking for an unscripted name adds no entry to the
    // table.
    if (auto it = s.answers.find(key); it != s.answers.end()) answer = it->second;
    if (info) *info = answer.info_out;
    // The new count stays for later calls, until another answer, ScriptDravixCache or a reset
    // changes it.
    if (answer.count_after >= 0) s.count = answer.count_after;
    return answer.code;
  });
}

SCRIPTED_ADDON_EXPORT int32_t DNSCacheCount(void) {
  return Guarded<int32_t>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.count;
  });
}

SCRIPTED_ADDON_EXPORT int32_t DNSCacheHitRate(void) {
  return Guarded<int32_t>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.hit_rate;
  });
}

SCRIPTED_ADDON_EXPORT void ScriptDravixAnswer(const char* name, int32_t code, int32_t info_out,
                                              int32_t count_after) {
  // Guarded takes a fallback value and so cannot be used with void; the int 0 is a dummy that is
  // dropped.
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // A null name shares the key "" with a query whose name is null or empty. Scripting a name
    // again replaces its earlier answer.
    s.answers[name ? name : ""] = Answer{code, info_out, count_after};
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT void ScriptDravixCache(int32_t count, int32_t hit_rate) {
  Guarded<int>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.count = count;
    s.hit_rate = hit_rate;
    return 0;
  });
}

SCRIPTED_ADDON_EXPORT int32_t DravixCallCount(void) {
  return Guarded<int32_t>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.calls.size());
  });
}

SCRIPTED_ADDON_EXPORT int32_t DravixCall(int32_t index, DravixCallRecord* out) {
  return Guarded<int32_t>(0, [&] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // After two queries, indexes 0 and 1 succeed and 2 returns 0, so a test can also walk the
    // calls until it gets 0.
    if (!out || index < 0 || static_cast<size_t>(index) >= s.calls.size()) return 0;
    *out = s.calls[static_cast<size_t>(index)];
    return 1;
  });
}

// The state lasts as long as the library stays loaded, so without this call one test's answers and
// records reach the next.
SCRIPTED_ADDON_EXPORT void ResetScriptedDravix(void) {
  Guarded<int>(0, [] {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.answers.clear();
    s.calls.clear();
    s.count = 0;
    s.hit_rate = 0;
    return 0;
  });
}

}  // extern "C"
// The exports keep the types the plug-in binds them with.
static_assert(std::is_same_v<decltype(&QueryIPAddress), QueryIPAddressFn>);
// An extern "C" symbol carries no type, so a changed signature would still bind by name; these
// checks turn it into a build error.
static_assert(std::is_same_v<decltype(&DNSCacheCount), DNSCacheCountFn>);
static_assert(std::is_same_v<decltype(&DNSCacheHitRate), DNSCacheHitRateFn>);
static_assert(std::is_same_v<decltype(&ScriptDravixAnswer), ScriptDravixAnswerFn>);
static_assert(std::is_same_v<decltype(&ScriptDravixCache), ScriptDravixCacheFn>);
static_assert(std::is_same_v<decltype(&DravixCallCount), DravixCallCountFn>);
static_assert(std::is_same_v<decltype(&DravixCall), DravixCallFn>);
static_assert(std::is_same_v<decltype(&ResetScriptedDravix), ResetScriptedDravixFn>);
