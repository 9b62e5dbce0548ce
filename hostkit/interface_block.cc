/*
 * Builds the block through which a daemon calls its host, from a table of typed functions.
 */
#include "hostkit/interface_block.h"

#include <cstring>

namespace vorlyn::hostkit {

void FillInterfaceBlock(HostInterface* block, const HostOperations& operations) {
  // Clearing comes first, so slots without an operation here read as null rather than as leftover
  // memory.
  std::memset(block, 0, sizeof *block);
  block->major_version = kInterfaceVersionMajor;
  block->minor_version = kInterfaceVersionMinor;
  // Each operation has its own function type, so the generic lambda accepts them all and drops the
  // type for the slot. The slot number alone then tells the caller which signature to use, so slot
  // and operation must match in each line below.
  auto set = [block](int slot, auto* fn) {
    HostInterfaceSetSlot(block, slot, reinterpret_cast<void*>(fn));
  };
  set(kSlotGetHostValue, operations.get_host_value);
  set(kSlotLookupLocalAddress, operations.lookup_local_address);
  set(kSlotTestAddress, operations.test_address);
  set(kSlotExtractAddress, operations.extract_address);
  set(kSlotStatsCreateCategory, operations.stats_create_category);
  set(kSlotStatsRemoveCategory, operations.stats_remove_category);
  set(kSlotStatsAddItem, operations.stats_add_item);
  set(kSlotStatsUpdate, operations.stats_update);
  set(kSlotWriteLogEntry, operations.write_log_entry);
  set(kSlotStatsGetValue, operations.stats_get_value);
  set(kSlotRegisterEventHandler, operations.register_event_handler);
  set(kSlotDeregisterEventHandler, operations.deregister_event_handler);
}

}  // namespace vorlyn::hostkit
