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

// Clears the block, sets version 4.5 and puts each operation in its slot.
void FillInterfaceBlock(HostInterface* block, const HostOperations& operations);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_INTERFACE_BLOCK_H_
