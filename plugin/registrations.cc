/*
 * Keeps one bit per registered event, set after the host accepts the handler and cleared after its
 * removal, so that removing an event that is not in force does nothing.
 */
#include "plugin/registrations.h"

#include <atomic>

#include "events/dispatcher.h"
#include "plugin/host_services.h"

namespace vorlyn::host {
namespace {

std::atomic<uint32_t> g_registered{0};  // bit n: event n

// The bounds check keeps the shift defined; an event outside 0 to 31 gets no bit.
uint32_t Bit(int32_t event) { return event >= 0 && event < 32 ? 1u << event : 0; }

}  // namespace

bool RegisterHandler(int32_t event) {
  if (!RegisterEventHandler(InterfaceCopy(), event, &events::HandleSessionEvent)) return false;
  g_registered.fetch_or(Bit(event));
  return true;
}

void DeregisterHandler(const HostInterface* block, int32_t event) {
  if ((g_registered.load() & Bit(event)) == 0) return;
  DeregisterEventHandler(block, event, &events::HandleSessionEvent);
  g_registered.fetch_and(~Bit(event));
}

}  // namespace vorlyn::host
