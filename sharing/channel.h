// The plug-in's channel to the sharing add-on (velmar): the add-on is bound by file name when
// sharing is switched on, and every local addition to a shared list is pushed into it. A push
// never waits on the network; one that the add-on drops is counted in statistics. Without the
// add-on, or with sharing off, every push is a test of one flag. Internally locked; any
// thread may push while another opens or closes the channel.
#ifndef VORLYN_SHARING_CHANNEL_H_
#define VORLYN_SHARING_CHANNEL_H_

#include <cstdint>
#include <string_view>

#include "abi/sharing_exports.h"
#include "sharing/sharing_settings.h"

namespace vorlyn::sharing {

// Whether "velmar.so" lies in the current directory.
bool SharingAddonPresent();

// Binds the add-on and opens a channel for the given kinds; apply is called on the
// add-on's thread with what the other hosts added. False (logged) when the add-on is missing
// or refuses the settings.
bool OpenChannel(const SharingSettings& settings, uint32_t kinds, const SharingConfig& bounds,
                 SharingApplyFn apply);
// Closes the channel (its thread has stopped when this returns) and unbinds the add-on.
void CloseChannel();
bool ChannelOpen();
SharingCounts ChannelCounts();

// The pushes of the plug-in's lists; each is a no-op while no channel is open. Keys are
// client keys (settings::ClientKey), ttl_ms the blacklisting's whole time to live.
void ShareBlacklisting(std::string_view client_key, uint32_t ttl_ms);
void ShareWatchAdd(int32_t list, std::string_view client_key, uint64_t window_ms);
void ShareWatchRemove(int32_t list, std::string_view client_key);
void ShareSubjectSeen(std::string_view subject, std::string_view client_key, uint64_t window_ms);
void ShareLearnedSubject(std::string_view subject, uint64_t lifetime_ms);

}  // namespace vorlyn::sharing

#endif  // VORLYN_SHARING_CHANNEL_H_
