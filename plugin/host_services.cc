/*
 * Wraps the host's table of function slots in typed C++ calls. CopyInterface() has to run first:
 * most wrappers fetch their function from the private copy on each call, test it for null, and
 * pass texts on as NUL-terminated strings. Registration, deregistration and category removal take
 * the block as an argument instead, so the caller decides whether the copy or the host's own block
 * is used.
 */
#include "plugin/host_services.h"

#include <cstring>

#include "support/text.h"

namespace vorlyn::host {
namespace {

// Filled once by STARTUP before any handler is registered; read-only afterwards.
unsigned char g_copy[VORLYN_HOST_INTERFACE_COPY_SIZE];

// Fn has to match the slot's real signature; the cast hides a mismatch from the compiler.
template <class Fn>
Fn Slot(const HostInterface* block, int slot) {
  return reinterpret_cast<Fn>(HostInterfaceGetSlot(block, slot));
}

template <class Fn>
Fn Slot(int slot) {
  return Slot<Fn>(InterfaceCopy(), slot);
}

// A NUL-terminated copy of a text for the host: in place when it fits, as addresses and
// header lines nearly always do, else on the heap. A NUL inside ends the text for the host.
class HostText {
 public:
  // A text of 511 bytes still fits with its terminator; one of 512 goes to the heap.
  explicit HostText(std::string_view text) {
    if (text.size() < sizeof small_) {
      // An empty view may carry a null pointer, which memcpy must not be given.
      if (!text.empty()) std::memcpy(small_, text.data(), text.size());
      small_[text.size()] = '\0';
      data_ = small_;
    } else {
      large_.assign(text);
      data_ = large_.c_str();
    }
  }
  // data_ may point into this object's own small_, so a member-wise copy would keep pointing into
  // the source object.
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  const char* c_str() const { return data_; }

 private:
  char small_[512];
  std::string large_;
  const char* data_;
};

}  // namespace

HostInterface* InterfaceCopy() { return reinterpret_cast<HostInterface*>(g_copy); }

// Reads the full size of g_copy, so the block must be non-null and at least that long.
void CopyInterface(const HostInterface* host_block) {
  std::memcpy(g_copy, host_block, sizeof g_copy);
}

uint8_t HostMajorVersion() { return g_copy[kHostVersionMajorOffset]; }
uint8_t HostMinorVersion() { return g_copy[kHostVersionMinorOffset]; }

// The text is passed through SingleLine() first, and that string stays alive until the host
// function returns.
void WriteLog(int32_t category, int32_t priority, std::string_view text) {
  if (auto fn = Slot<WriteLogEntryFn>(kSlotWriteLogEntry)) {
    const std::string line = support::SingleLine(text);
    fn(category, priority, line.c_str());
  }
}

void WriteLog(int32_t category, int32_t priority, std::u16string_view text) {
  WriteLog(category, priority, support::Narrow(text));
}

intptr_t GetHostValue(int32_t index) {
  auto fn = Slot<GetHostValueFn>(kSlotGetHostValue);
  return fn ? fn(index) : 0;
}

std::string HostBaseDirectory() {
  const char* dir = reinterpret_cast<const char*>(GetHostValue(kHostValueBaseDirectory));
  return dir ? std::string(dir) : std::string();
}

// The two buffers only give the host somewhere to write; their contents are dropped and the return
// code is the answer. The HostText temporary lives until the end of the full expression, so its
// pointer is valid throughout the call.
int32_t LookupLocalAddress(std::string_view address) {
  auto fn = Slot<LookupLocalAddressFn>(kSlotLookupLocalAddress);
  if (!fn) return 0;
  char a[128] = {}, b[128] = {};
  return fn(HostText(address).c_str(), a, b);
}

bool TestAddress(std::string_view address) {
  auto fn = Slot<TestAddressFn>(kSlotTestAddress);
  if (!fn) return false;
  char out[256] = {};
  return fn(out, HostText(address).c_str(), 256) != 0;
}

int32_t ExtractAddress(std::string_view text) {
  auto fn = Slot<ExtractAddressFn>(kSlotExtractAddress);
  if (!fn) return 0;
  char out[256] = {};
  return fn(out, HostText(text).c_str(), 0);
}

int32_t StatsCreateCategory(const char* name) {
  auto fn = Slot<StatsCreateCategoryFn>(kSlotStatsCreateCategory);
  return fn ? fn(name) : 0;
}

void StatsRemoveCategory(const HostInterface* block, int32_t category) {
  if (auto fn = Slot<StatsRemoveCategoryFn>(block, kSlotStatsRemoveCategory)) fn(category);
}

int32_t StatsAddItem(int32_t category, const char* label, int32_t id, int32_t kind) {
  auto fn = Slot<StatsAddItemFn>(kSlotStatsAddItem);
  return fn ? fn(category, label, id, 0, 0, kind) : 0;
}

void StatsUpdate(int32_t category, int32_t id, int32_t value) {
  if (auto fn = Slot<StatsUpdateFn>(kSlotStatsUpdate)) fn(category, id, value);
}

// When the slot is empty, *value is left untouched, so read it only after a true result.
bool StatsGetValue(int32_t item, int32_t* value) {
  auto fn = Slot<StatsGetValueFn>(kSlotStatsGetValue);
  return fn && fn(item, value) != 0;
}

// The function comes from the given block, but the handler's data pointer is the private copy
// whichever block is passed.
bool RegisterEventHandler(const HostInterface* block, int32_t event, EventHandler handler) {
  auto fn = Slot<RegisterEventHandlerFn>(block, kSlotRegisterEventHandler);
  return fn && fn(kModuleSmtpServer, event, handler, InterfaceCopy()) != 0;
}

void DeregisterEventHandler(const HostInterface* block, int32_t event, EventHandler handler) {
  if (auto fn = Slot<DeregisterEventHandlerFn>(block, kSlotDeregisterEventHandler)) {
    fn(kModuleSmtpServer, event, handler);
  }
}

}  // namespace vorlyn::host
