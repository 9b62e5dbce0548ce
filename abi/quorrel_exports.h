/* The exports of the transaction tracker library quorrel, as the plug-in binds them by name.
 * Keys, flags, masks and TTLs are 32-bit unsigned; Booleans one byte; counts 16-bit.
 * A short text is a length byte followed by up to 255 ANSI characters. */
#ifndef VORLYN_ABI_QUORREL_EXPORTS_H_
#define VORLYN_ABI_QUORREL_EXPORTS_H_

#include <stdint.h>

#include "abi/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void(VORLYN_CDECL* Evt_NewTransFn)(uint32_t key);
typedef void(VORLYN_CDECL* Evt_RemoveTransFn)(uint32_t key);
typedef void(VORLYN_CDECL* Evt_AddFlagFn)(uint32_t key, uint32_t flag);
typedef uint8_t(VORLYN_CDECL* Evt_CheckFlagFn)(uint32_t key, uint32_t mask);
typedef uint32_t(VORLYN_CDECL* Evt_GetFlagsFn)(uint32_t key);
typedef void(VORLYN_CDECL* Evt_SetLastEventFn)(uint32_t key, int32_t event);
typedef uint32_t(VORLYN_CDECL* Evt_GetLastEventFn)(uint32_t key);
typedef uint16_t(VORLYN_CDECL* Evt_RefreshDictionaryFn)(void);
typedef void(VORLYN_CDECL* Evt_AddToBlacklistFn)(uint32_t key, uint32_t ttl);
typedef uint8_t(VORLYN_CDECL* Evt_BLCheckFn)(uint32_t key);
typedef uint16_t(VORLYN_CDECL* Evt_BlacklistCountFn)(void);
typedef void(VORLYN_CDECL* Evt_SetTTLFn)(uint32_t ttl);
typedef uint16_t(VORLYN_CDECL* Evt_RebuildBlacklistFn)(uint8_t clear_all);
typedef uint8_t(VORLYN_CDECL* Evt_MatchesMaskFn)(const unsigned char* text, const unsigned char* mask);
typedef const char*(VORLYN_CDECL* Evt_InlineDecodeFn)(const char* line);

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_ABI_QUORREL_EXPORTS_H_ */
