/* The exports of the two add-on libraries, as the plug-in binds them by name: dravix (DNS
 * blocklist queries with a cache) and orvik (recipient verification with a cache). Texts are
 * short texts: a length byte followed by up to 255 ANSI characters. */
#ifndef VORLYN_ABI_ADDON_EXPORTS_H_
#define VORLYN_ABI_ADDON_EXPORTS_H_

#include <stdint.h>

#include "abi/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* dravix */
typedef int32_t(VORLYN_CDECL* QueryIPAddressFn)(const unsigned char* name, int32_t* info,
                                                const unsigned char* empty);
typedef int32_t(VORLYN_CDECL* DNSCacheCountFn)(void);
typedef int32_t(VORLYN_CDECL* DNSCacheHitRateFn)(void);

/* orvik */
typedef uint8_t(VORLYN_CDECL* CacheCheckFn)(const unsigned char* address, char* verdict,
                                            int16_t* removed);
typedef int16_t(VORLYN_CDECL* checkaddressFn)(const unsigned char* server,
                                              const unsigned char* address);
typedef void(VORLYN_CDECL* AddToRcptlistFn)(const unsigned char* address, char verdict);
typedef int16_t(VORLYN_CDECL* RcptlistCountFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_ABI_ADDON_EXPORTS_H_ */
