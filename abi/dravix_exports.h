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

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_ABI_DRAVIX_EXPORTS_H_ */
