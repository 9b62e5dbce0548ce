/* The exports of dravix.so beyond the three that the plug-in binds (abi/addon_exports.h). */
#ifndef VORLYN_ABI_DRAVIX_EXPORTS_H_
#define VORLYN_ABI_DRAVIX_EXPORTS_H_

#include <stdint.h>

#include "abi/addon_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers that were the blocklist's error codes (127.255.255.0/24) or outside 127.0.0.0/8,
 * each counted as not listed, over the library's life. */
typedef int32_t(VORLYN_CDECL* DNSBLErrorCountFn)(void);

/* Where the add-on's warnings go (refused queries, failed lookups, bad settings): the plug-in
 * hands in a function that writes one line, without a line end, into the host's log; null puts
 * them back on standard error, where they go until a function is set. The function may be called
 * from any thread that queries, and must stay callable until it is replaced. */
typedef void(VORLYN_CDECL* DravixLogFn)(const char* line, void* context);
typedef void(VORLYN_CDECL* SetDravixLogFn)(DravixLogFn log, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_ABI_DRAVIX_EXPORTS_H_ */
