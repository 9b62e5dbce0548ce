/*
 * Answers the host interface's operations from in-memory lists and flags that a test sets up
 * beforehand and reads back afterwards. An operation called by a library finds the one live
 * TestHost through g_current, locks mu_, then records the call or works out its answer from the
 * state under that lock. The list accessors take the same lock and return copies, so a test can
 * look at results while a library's threads go on calling. mu_ is not recursive, so code that
 * holds it must not call a method that locks it again.
 */
#include "tests/testhost/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hostkit/interface_block.h"

namespace vorlyn::testing {
namespace {

// The interface's operations get no host pointer, so they reach the live TestHost through this
// global. The constructor sets it and the destructor clears it.
std::atomic<TestHost*> g_current{nullptr};

// Item handles start far above any item id the libraries use.
constexpr int32_t kFirstItemHandle = 70001;

// A null from the library becomes an empty string, since building a std::string from null is
// undefined.
std::string Text(const char* text) { return text ? text : ""; }

// Copies text into a host out field of the given size, cut and terminated.
void Fill(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  // One byte is kept for the terminator: with size 128, a text of 200 characters is cut to 127.
  // The early return for size 0 keeps size - 1 from wrapping round.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// With no TestHost alive this fails the test and returns null; the operations check for that and
// return at once instead of crashing the test process.
TestHost* Host(const char* operation) {
  TestHost* host = g_current.load();
  if (!host) ADD_FAILURE() << operation << " called with no test host";
  return host;
}

}  // namespace

// Removed categories stay in the list with a flag, so each accepted item has its category looked
// up by handle. An item whose category handle is not in the list counts as live. The result points
// into items_ and must not be kept after mu_ is released, because a later StatsAddItem may move
// the items.
template <class Pred>
StatsItem* TestHost::LiveItem(Pred pred) {
  for (StatsItem& item : items_) {
    if (!pred(item)) continue;
    bool removed = std::any_of(categories_.begin(), categories_.end(), [&](const StatsCategory& c) {
      return c.handle == item.category && c.removed;
    });
    if (!removed) return &item;
  }
  return nullptr;
}

// The interface's operations: each finds the current TestHost and works under its lock.
struct TestHost::Slots {
  static intptr_t VORLYN_CDECL GetHostValue(int32_t index) {
    TestHost* host = Host("GetHostValue");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    if (index == kHostValueMainWindow) {
      // A window set by the test wins over the dialog service. The optional tells a window set to
      // 0 from no window set.
      if (host->main_window_) return *host->main_window_;
      return host->dialog_offered_ ? reinterpret_cast<intptr_t>(host->dialog_.service()) : 0;
    }
    if (index == kHostValueBaseDirectory) {
      // The pointer leads into base_directory_ itself: it goes stale when SetBaseDirectory assigns
      // a new path or the host ends.
      return reinterpret_cast<intptr_t>(host->base_directory_.c_str());
    }
    if (index == kHostValueObserveMode) return host->observe_mode_ ? 1 : 0;
    return 0;
  }

  static int32_t VORLYN_CDECL LookupLocalAddress(const char* address, char* out_a, char* out_b) {
    TestHost* host = Host("LookupLocalAddress");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    host->lookup_calls_.push_back(Text(address));
    int32_t answer = host->addresses_.Lookup(Text(address));
    // The host fills both fields; the plug-in ignores them.
    Fill(out_a, 128, answer == 1 ? Text(address) : "");
    Fill(out_b, 128, "");
    return answer;
  }

  static uint8_t VORLYN_CDECL TestAddress(char* out, const char* address, int32_t size) {
    TestHost* host = Host("TestAddress");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    host->test_address_calls_.push_back(Text(address));
    // Empties the out field. A size of zero or below writes nothing; cast straight to size_t, -1
    // would become a huge size.
    Fill(out, size > 0 ? static_cast<size_t>(size) : 0, "");
    return host->addresses_.Test(Text(address)) ? 1 : 0;
  }

  static int32_t VORLYN_CDECL ExtractAddress(char* out, const char* text, int32_t) {
    TestHost* host = Host("ExtractAddress");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    host->extract_calls_.push_back(Text(text));
    std::string first;
    int32_t answer = hostkit::LocalAddresses::Extract(Text(text), &first);
    Fill(out, 255, first);
    return answer;
  }

  static int32_t VORLYN_CDECL StatsCreateCategory(const char* name) {
    TestHost* host = Host("StatsCreateCategory");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    if (host->fail_stats_category_) return 0;
    // Categories are flagged and not erased, so the list only grows and handles are not reused:
    // the first is 1, the next 2. Counting from 1 keeps 0 free to mean failure.
    int32_t handle = static_cast<int32_t>(host->categories_.size()) + 1;
    host->categories_.push_back({handle, Text(name), false});
    return handle;
  }

  static void VORLYN_CDECL StatsRemoveCategory(int32_t category) {
    TestHost* host = Host("StatsRemoveCategory");
    if (!host) return;
    std::lock_guard<std::mutex> lock(host->mu_);
    for (StatsCategory& c : host->categories_) {
      if (c.handle == category) c.removed = true;
    }
  }

  static int32_t VORLYN_CDECL StatsAddItem(int32_t category, const char* label, int32_t id, int32_t,
                                           int32_t, int32_t kind) {
    TestHost* host = Host("StatsAddItem");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    // The handle follows from the position: 70001 for the first item, 70002 for the second. This
    // holds because items are not erased, even when their category is removed.
    int32_t handle = kFirstItemHandle + static_cast<int32_t>(host->items_.size());
    host->items_.push_back({category, Text(label), id, kind, handle, 0});
    return handle;
  }

  static void VORLYN_CDECL StatsUpdate(int32_t category, int32_t id, int32_t value) {
    TestHost* host = Host("StatsUpdate");
    if (!host) return;
    std::lock_guard<std::mutex> lock(host->mu_);
    // Recorded before the lookup, so a test also sees updates that match no item or whose category
    // has been removed.
    host->updates_.push_back({category, id, value});
    StatsItem* item =
        host->LiveItem([&](const StatsItem& i) { return i.category == category && i.id == id; });
    if (!item) return;
    // Items start at 0. Updates of 5 and then 3 leave 8 for kind 1, 5 for kind 2 and 3 for any
    // other kind. A peak therefore stays at 0 if it gets only negative values.
    if (item->kind == 1) {
      item->value += value;
    } else if (item->kind == 2) {
      item->value = std::max(item->value, value);
    } else {
      item->value = value;
    }
  }

  static uint8_t VORLYN_CDECL StatsGetValue(int32_t item_handle, int32_t* value) {
    TestHost* host = Host("StatsGetValue");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    const StatsItem* item =
        host->LiveItem([&](const StatsItem& i) { return i.handle == item_handle; });
    if (!item || !value) return 0;
    *value = item->value;
    return 1;
  }

  static void VORLYN_CDECL WriteLogEntry(int32_t category, int32_t priority, const char* text) {
    TestHost* host = Host("WriteLogEntry");
    if (!host) return;
    std::lock_guard<std::mutex> lock(host->mu_);
    host->log_.push_back({category, priority, Text(text)});
  }

  static int32_t VORLYN_CDECL RegisterEventHandler(int32_t module, int32_t event,
                                                   EventHandler handler, void* data) {
    TestHost* host = Host("RegisterEventHandler");
    if (!host) return 0;
    std::lock_guard<std::mutex> lock(host->mu_);
    // Refused calls are counted too, and the count is also the answer: with RefuseRegistration(2),
    // three calls return 1, 0 and 3. Counting from 1 keeps a successful answer apart from 0.
    int call = ++host->registration_calls_;
    if (host->refused_registrations_.contains(call)) return 0;
    host->registrations_.push_back({module, event, handler, data});
    return call;
  }

  static void VORLYN_CDECL DeregisterEventHandler(int32_t module, int32_t event,
                                                  EventHandler handler) {
    TestHost* host = Host("DeregisterEventHandler");
    if (!host) return;
    std::lock_guard<std::mutex> lock(host->mu_);
    auto& regs = host->registrations_;
    // The data pointer takes no part in the match. If the same handler was registered twice for an
    // event, one call removes the older entry and leaves the other in force.
    auto it = std::find_if(regs.begin(), regs.end(), [&](const Registration& r) {
      return r.module == module && r.event == event && r.handler == handler;
    });
    bool found = it != regs.end();
    if (found) regs.erase(it);
    // Logged even when nothing matched, with found false, so a test can detect a removal too many.
    host->removals_.push_back({module, event, handler, found});
  }
};

// work_dir_ is declared before base_directory_, so its path is ready when this initialiser reads
// it; keep that order in the class.
TestHost::TestHost() : base_directory_(work_dir_.path()) {
  TestHost* expected = nullptr;
  // The exchange succeeds only from null: a second host fails the test and the operations go on
  // reaching the first.
  if (!g_current.compare_exchange_strong(expected, this)) {
    ADD_FAILURE() << "a second TestHost while another is alive";
  }
  hostkit::FillInterfaceBlock(&block_, hostkit::OperationsOf<Slots>());
}

TestHost::~TestHost() {
  // A library may still call the host while it unloads; the folder goes last (work_dir_).
  while (!libraries_.empty()) libraries_.pop_back();
  TestHost* expected = this;
  // Cleared after the unloading, so that calls made meanwhile still find this host. The compare
  // leaves the pointer alone if another host holds it, as when this one was the second.
  g_current.compare_exchange_strong(expected, nullptr);
}

TestHost* TestHost::Current() { return g_current.load(); }

void TestHost::SetDialogServiceOffered(bool offered) {
  std::lock_guard<std::mutex> lock(mu_);
  dialog_offered_ = offered;
}

void TestHost::SetMainWindow(intptr_t window) {
  std::lock_guard<std::mutex> lock(mu_);
  main_window_ = window;
}

void TestHost::SetVersion(uint8_t major, uint8_t minor) {
  block_.major_version = major;
  block_.minor_version = minor;
}

void TestHost::SetBaseDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  base_directory_ = path;
}

void TestHost::AddLocalDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(mu_);
  addresses_.AddDomain(domain);
}

void TestHost::AddLocalUser(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  addresses_.AddUser(address);
}

std::vector<std::string> TestHost::lookup_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lookup_calls_;
}

std::vector<std::string> TestHost::test_address_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return test_address_calls_;
}

std::vector<std::string> TestHost::extract_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return extract_calls_;
}

void TestHost::FailStatsCategory(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_stats_category_ = fail;
}

std::vector<StatsCategory> TestHost::stats_categories() const {
  std::lock_guard<std::mutex> lock(mu_);
  return categories_;
}

std::vector<StatsItem> TestHost::stats_items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

std::vector<StatsUpdateCall> TestHost::stats_updates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return updates_;
}

// Searches from the back and looks at neither category nor removal, so a value can still be read
// after the library has removed its category.
std::optional<int32_t> TestHost::StatValue(int32_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->id == id) return it->value;
  }
  return std::nullopt;
}

std::vector<LogEntry> TestHost::log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<std::string> TestHost::LogTexts() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> texts;
  for (const LogEntry& entry : log_) texts.push_back(entry.text);
  return texts;
}

void TestHost::RefuseRegistration(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  refused_registrations_.insert(n);
}

std::vector<Registration> TestHost::registrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_;
}

std::vector<Removal> TestHost::removals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return removals_;
}

// Returns a copy, so the caller can run the handler after the lock is released. The handler may
// then register, log or update statistics without a deadlock on mu_.
std::optional<Registration> TestHost::HandlerFor(uint32_t event, int32_t module) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
    if (it->module == module && static_cast<uint32_t>(it->event) == event) return *it;
  }
  return std::nullopt;
}

}  // namespace vorlyn::testing
