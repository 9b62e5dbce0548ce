// The host's operations, called through the plug-in's private copy of the interface block.
// STARTUP fills the copy once; afterwards any thread may call these. A slot the host left
// empty is skipped (an operation with a result answers as a failure).
#ifndef VORLYN_PLUGIN_HOST_SERVICES_H_
#define VORLYN_PLUGIN_HOST_SERVICES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "abi/host_interface.h"

namespace vorlyn::host {

constexpr int32_t kLogGeneral = 10;
constexpr int32_t kLogLookup = 11;
constexpr int32_t kPriorityFailure = 10;
constexpr int32_t kPrioritySuccess = 15;
constexpr int32_t kPriorityInfo = 20;
constexpr int32_t kPriorityDetail = 25;

// The copy of the host's block. Its address is the data pointer of every registration.
HostInterface* InterfaceCopy();
// Copies the first VORLYN_PLUGIN_INTERFACE_COPY_SIZE bytes of the host's block.
void CopyInterface(const HostInterface* host_block);
uint8_t HostMajorVersion();
uint8_t HostMinorVersion();

void WriteLog(int32_t category, int32_t priority, std::string_view text);
void WriteLog(int32_t category, int32_t priority, std::u16string_view text);
intptr_t GetHostValue(int32_t index);
// Base directory of the host (GetHostValue 8), or empty.
std::string HostBaseDirectory();
// The host receives a NUL-terminated copy of the text (on the stack when it is short).
int32_t LookupLocalAddress(std::string_view address);
bool TestAddress(std::string_view address);
int32_t ExtractAddress(std::string_view text);

int32_t StatsCreateCategory(const char* name);
void StatsRemoveCategory(const HostInterface* block, int32_t category);
int32_t StatsAddItem(int32_t category, const char* label, int32_t id, int32_t kind);
void StatsUpdate(int32_t category, int32_t id, int32_t value);
bool StatsGetValue(int32_t item, int32_t* value);

// These take the host's block itself, not the copy, where CLOSEDOWN is given one.
bool RegisterEventHandler(const HostInterface* block, int32_t event, EventHandler handler);
void DeregisterEventHandler(const HostInterface* block, int32_t event, EventHandler handler);

}  // namespace vorlyn::host

#endif  // VORLYN_PLUGIN_HOST_SERVICES_H_
