// Sharing the plug-in's lists with the other hosts of a site: started from section [Sharing]
// of "vorlyn.ini" when the sharing add-on is present, stopped at close-down and unload. What
// the other hosts add arrives on the add-on's thread and goes into the lists through their
// own locks; none of it is shared again. Start and stop run on the host's start-up and
// close-down thread.
#ifndef VORLYN_EVENTS_SHARED_LISTS_H_
#define VORLYN_EVENTS_SHARED_LISTS_H_

#include "abi/sharing_exports.h"

namespace vorlyn::events {

// Reads [Sharing]; when Redis is set, opens the channel. Logs either way it goes.
void StartSharing();
void StopSharing();

// Applies one entry another host shared (the add-on has checked it against the bounds).
void ApplySharedEntry(const SharedEntry& entry);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_SHARED_LISTS_H_
