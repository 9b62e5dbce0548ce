// The host interface block that daemons receive at STARTUP: version 4.5 and the twelve
// operations the plug-in uses, each in its slot. Every host fills its block here, whatever
// answers the operations: the full services (host_services.h) or a lean host (lean_host.h).
#ifndef VORLYN_HOSTKIT_INTERFACE_BLOCK_H_
#define VORLYN_HOSTKIT_INTERFACE_BLOCK_H_

#include <cstdint>

#include "abi/host_interface.h"

namespace vorlyn::hostkit {

inline constexpr uint8_t kInterfaceVersionMajor = 4;
inline constexpr uint8_t kInterfaceVersionMinor = 5;

// One function per slot the plug-in uses; a null one leaves its slot empty.
struct HostOperations {
  GetHostValueFn get_host_value = nullptr;
  LookupLocalAddressFn lookup_local_address = nullptr;
  TestAddressFn test_address = nullptr;
  ExtractAddressFn extract_address = nullptr;
  StatsCreateCategoryFn stats_create_category = nullptr;
  StatsRemoveCategoryFn stats_remove_category = nullptr;
  StatsAddItemFn stats_add_item = nullptr;
  StatsUpdateFn stats_update = nullptr;
  WriteLogEntryFn write_log_entry = nullptr;
  StatsGetValueFn stats_get_value = nullptr;
  RegisterEventHandlerFn register_event_handler = nullptr;
  DeregisterEventHandlerFn deregister_event_handler = nullptr;
};

// The operations of a class whose static members carry the operations' names (GetHostValue,
// LookupLocalAddress, ..., DeregisterEventHandler), as the hosts' slot classes do.
template <class Slots>
HostOperations OperationsOf() {
  HostOperations ops;
  ops.get_host_value = &Slots::GetHostValue;
  ops.lookup_local_address = &Slots::LookupLocalAddress;
  ops.test_address = &Slots::TestAddress;
  ops.extract_address = &Slots::ExtractAddress;
  ops.stats_create_category = &Slots::StatsCreateCategory;
  ops.stats_remove_category = &Slots::StatsRemoveCategory;
  ops.stats_add_item = &Slots::StatsAddItem;
  ops.stats_update = &Slots::StatsUpdate;
  ops.write_log_entry = &Slots::WriteLogEntry;
  ops.stats_get_value = &Slots::StatsGetValue;
  ops.register_event_handler = &Slots::RegisterEventHandler;
  ops.deregister_event_handler = &Slots::DeregisterEventHandler;
  return ops;
}

// Clears the block, sets version 4.5 and puts each operation in its slot.
void FillInterfaceBlock(HostInterface* block, const HostOperations& operations);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_INTERFACE_BLOCK_H_
