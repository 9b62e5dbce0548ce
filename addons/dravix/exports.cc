// The C exports of dravix.so. The query service is made on the first call, from "vorlyn.ini"
// in the current directory, and freed when the library is unloaded. Each wrapper reads the
// clock once, converts its arguments and stops every exception. Warnings go to the log
// function the plug-in set (the host's log), else to standard error.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "abi/addon_exports.h"
#include "addons/dravix/ares_resolver.h"
#include "addons/dravix/blocklist_service.h"
#include "addons/dravix/config.h"
#include "abi/dravix_exports.h"
#include "addons/dravix/log_sink.h"
#include "support/text.h"
#include "support/utils.h"

#define DRAVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorlyn::dravix {
namespace {

std::atomic<DravixLogFn> g_log{nullptr};
std::atomic<void*> g_log_context{nullptr};

void WriteWarning(std::string_view line) {
  const DravixLogFn log = g_log.load(std::memory_order_acquire);
  if (log == nullptr) {
    WriteStderrLine(line);
    return;
  }
  const std::string text = "dravix: " + support::SingleLine(line);
  log(text.c_str(), g_log_context.load(std::memory_order_acquire));
}

std::unique_ptr<BlocklistService> MakeService() {
  DravixConfig config = LoadDravixConfig("vorlyn.ini", WriteWarning);
  auto resolver = std::make_unique<AresResolver>(config.resolver, config.timeout_ms);
  return std::make_unique<BlocklistService>(std::move(config), std::move(resolver),
                                            WriteWarning);
}

// Made once, by the first caller; a failure to make it is retried by the next call.
BlocklistService& Service() {
  static const std::unique_ptr<BlocklistService> service = MakeService();
  return *service;
}

}  // namespace
}  // namespace vorlyn::dravix

using vorlyn::dravix::Service;

DRAVIX_EXPORT int32_t VORLYN_CDECL QueryIPAddress(const unsigned char* name, int32_t* info,
                                                  const unsigned char* /*empty*/) {
  try {
    if (info != nullptr) *info = 0;
    if (name == nullptr) return 0;
    const std::string_view text(reinterpret_cast<const char*>(name) + 1, name[0]);
    const vorlyn::dravix::QueryAnswer answer =
        Service().Query(text, vorlyn::support::GetTickCount64());
    if (info != nullptr) *info = answer.info;
    return answer.code;
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSCacheCount(void) {
  try {
    return Service().CacheCount();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSCacheHitRate(void) {
  try {
    return Service().HitRate();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSBLErrorCount(void) {
  try {
    return Service().ErrorCount();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT void VORLYN_CDECL SetDravixLog(DravixLogFn log, void* context) {
  vorlyn::dravix::g_log_context.store(context, std::memory_order_release);
  vorlyn::dravix::g_log.store(log, std::memory_order_release);
}

// The exports keep the types the plug-in binds them with.
static_assert(std::is_same_v<decltype(&QueryIPAddress), QueryIPAddressFn>);
static_assert(std::is_same_v<decltype(&DNSCacheCount), DNSCacheCountFn>);
static_assert(std::is_same_v<decltype(&SetDravixLog), SetDravixLogFn>);
static_assert(std::is_same_v<decltype(&DNSCacheHitRate), DNSCacheHitRateFn>);
static_assert(std::is_same_v<decltype(&DNSBLErrorCount), DNSBLErrorCountFn>);
