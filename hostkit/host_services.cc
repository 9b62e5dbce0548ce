/*
 * Answers plug-in calls through plain C functions that find the installed HostServices by one
 * atomic pointer. Each function converts C strings and out fields, then passes the work to the
 * log, statistics, handlers or addresses. The constructor fills the block with these functions,
 * but those that need a server answer 0 or do nothing until Install stores the pointer. Uninstall
 * clears it again.
 */
#include "hostkit/host_services.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hostkit/interface_block.h"

namespace vorlyn::hostkit {
namespace {

std::atomic<HostServices*> g_services{nullptr};

// Copies text into an out field of the given size, cut and terminated.
void Fill(char* out, size_t size, const std::string& text) {
  // Size 0 must return here, since size - 1 would wrap round. A field of 128 takes at most 127
  // characters and the terminator.
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Null becomes empty text, because constructing a std::string from null is undefined.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// Each operation is called by a plug-in: it stops every exception and answers "nothing" when
// no server is installed.
struct HostServices::Slots {
  static intptr_t VORLYN_CDECL GetHostValue(int32_t index) {
    HostServices* host = g_services.load();
    if (!host) return 0;
    if (index == kHostValueBaseDirectory) {
      // The plug-in gets a pointer into this object, not a copy; it is valid only while the
      // HostServices lives.
      return reinterpret_cast<intptr_t>(host->base_directory_.c_str());
    }
    if (index == kHostValueMainWindow) {
      return reinterpret_cast<intptr_t>(host->dialog_service_.load());
    }
    if (index == kHostValueObserveMode) return host->observe_mode_.load() ? 1 : 0;
    return 0;
  }

  static int32_t VORLYN_CDECL LookupLocalAddress(const char* address, char* out_a, char* out_b) {
    try {
      HostServices* host = g_services.load();
      // Both fields are emptied before the checks, so the caller finds terminated text on a 0 or
      // -1 answer too. Each non-null field must have room for 128 bytes; out_b is never given more
      // than the empty text.
      Fill(out_a, 128, "");
      Fill(out_b, 128, "");
      if (!host || !address) return 0;
      std::string canonical;
      const int32_t answer = host->addresses_.Lookup(address, &canonical);
      if (answer == 1) Fill(out_a, 128, canonical);
      return answer;
    } catch (...) {
      return 0;
    }
  }

  static uint8_t VORLYN_CDECL TestAddress(char* out, const char* address, int32_t size) {
    try {
      HostServices* host = g_services.load();
      // A negative size counts as 0 and leaves out untouched; cast directly, it would become a
      // huge length. The result is only in the return value.
      Fill(out, size > 0 ? static_cast<size_t>(size) : 0, "");
      if (!host || !address) return 0;
      return host->addresses_.Test(address) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

  static int32_t VORLYN_CDECL ExtractAddress(char* out, const char* text, int32_t) {
    try {
      std::string first;
      // Extract is static, so this slot works with no server installed. The third parameter is
      // ignored, and out must hold 255 bytes.
      const int32_t answer = text ? LocalAddresses::Extract(text, &first) : 0;
      Fill(out, 255, first);
      return answer;
    } catch (...) {
      return 0;
    }
  }

  static int32_t VORLYN_CDECL StatsCreateCategory(const char* name) {
    try {
      HostServices* host = g_services.load();
      return host ? host->stats_.CreateCategory(Text(name)) : 0;
    } catch (...) {
      return 0;
    }
  }

  static void VORLYN_CDECL StatsRemoveCategory(int32_t category) {
    try {
      if (HostServices* host = g_services.load()) host->stats_.RemoveCategory(category);
    } catch (...) {
    }
  }

  // The two unnamed numbers are accepted for the signature's sake and ignored.
  static int32_t VORLYN_CDECL StatsAddItem(int32_t category, const char* label, int32_t id,
                                           int32_t, int32_t, int32_t kind) {
    try {
      HostServices* host = g_services.load();
      return host ? host->stats_.AddItem(category, Text(label), id, kind) : 0;
    } catch (...) {
      return 0;
    }
  }

  static void VORLYN_CDECL StatsUpdate(int32_t category, int32_t id, int32_t value) {
    try {
      if (HostServices* host = g_services.load()) host->stats_.Update(category, id, value);
    } catch (...) {
    }
  }

  static uint8_t VORLYN_CDECL StatsGetValue(int32_t item, int32_t* value) {
    try {
      HostServices* host = g_services.load();
      // Without a server the && stops early: the answer is 0 and value is not touched.
      return host && host->stats_.GetValue(item, value) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

  static void VORLYN_CDECL WriteLogEntry(int32_t category, int32_t priority, const char* text) {
    try {
      HostServices* host = g_services.load();
      if (host && text) host->log_.Write(category, priority, text);
    } catch (...) {
    }
  }

  static int32_t VORLYN_CDECL RegisterEventHandler(int32_t module, int32_t event,
                                                   EventHandler handler, void* data) {
    try {
      HostServices* host = g_services.load();
      return host ? host->handlers_.Register(module, event, handler, data) : 0;
    } catch (...) {
      return 0;
    }
  }

  static void VORLYN_CDECL DeregisterEventHandler(int32_t module, int32_t event,
                                                  EventHandler handler) {
    try {
      if (HostServices* host = g_services.load()) host->handlers_.Deregister(module, event, handler);
    } catch (...) {
    }
  }
};

HostServices::HostServices(HostLog& log, LocalAddresses addresses, std::string base_directory)
    : log_(log), addresses_(std::move(addresses)), base_directory_(std::move(base_directory)) {
  // The block lies inside this object, so a plug-in that keeps its address depends on the object's
  // lifetime.
  FillInterfaceBlock(&block_, OperationsOf<Slots>());
}

HostServices::~HostServices() { Uninstall(); }

void HostServices::Install() { g_services.store(this); }

void HostServices::Uninstall() {
  HostServices* expected = this;
  // Clears the pointer only if it still names this object: when A and then B were installed,
  // destroying A leaves B in place. A slot already running keeps the pointer it loaded, so the
  // object must outlive such calls.
  g_services.compare_exchange_strong(expected, nullptr);
}

}  // namespace vorlyn::hostkit
