/* Scripted stand-ins for the add-ons dravix and orvik, for tests. Each keeps the call contract
 * of abi/addon_exports.h and answers what a test scripts through the extra exports below;
 * it records every call it gets. Internally locked: any thread may call any export. A test
 * binds the extra exports from the same file the plug-in loaded ("dravix.so", "orvik.so"),
 * so both talk to one instance. */
#ifndef VORLYN_TESTS_ADDONS_SCRIPTED_ADDONS_H_
#define VORLYN_TESTS_ADDONS_SCRIPTED_ADDONS_H_

#include <stdint.h>

#include "abi/addon_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCRIPTED_ADDON_EXPORT __attribute__((visibility("default")))

/* ---- dravix ---------------------------------------------------------------------------- */

/* One QueryIPAddress call as the library got it. */
typedef struct DravixCallRecord {
  char name[256];       /* the short text's characters, NUL-terminated */
  int32_t info_in;      /* Info as passed in */
  int32_t extra_length; /* length byte of the third argument, -1 when null */
} DravixCallRecord;

/* The answer to name: QueryIPAddress returns code and sets Info to info_out. When count_after
 * is not negative, DNSCacheCount returns it from that query on. Unscripted names get code 0,
 * Info 0, count unchanged. */
typedef void (*ScriptDravixAnswerFn)(const char* name, int32_t code, int32_t info_out,
                                     int32_t count_after);
/* What DNSCacheCount and DNSCacheHitRate return (until a query changes the count). */
typedef void (*ScriptDravixCacheFn)(int32_t count, int32_t hit_rate);
typedef int32_t (*DravixCallCountFn)(void);
/* Copies QueryIPAddress call number index (from 0) into *out; 0 when there is none. */
typedef int32_t (*DravixCallFn)(int32_t index, DravixCallRecord* out);
/* Forgets answers, calls and cache figures. */
typedef void (*ResetScriptedDravixFn)(void);

/* ---- orvik ----------------------------------------------------------------------------- */

enum OrvikCallKind {
  kOrvikCacheCheck = 1,
  kOrvikCheckAddress = 2,
  kOrvikAddToRcptlist = 3,
  kOrvikRcptlistCount = 4
};

/* One call as the library got it; texts are the short texts' characters, NUL-terminated. */
typedef struct OrvikCallRecord {
  int32_t kind;      /* OrvikCallKind */
  char server[256];  /* checkaddress */
  char address[256]; /* CacheCheck, checkaddress, AddToRcptlist */
  char verdict;      /* AddToRcptlist: the character given; CacheCheck: the character found */
  uint8_t found;     /* CacheCheck: its result */
} OrvikCallRecord;

/* What checkaddress answers for address (any server). Unscripted addresses get 0. */
typedef void (*ScriptOrvikVerdictFn)(const char* address, int16_t code);
/* The next CacheCheck reports removed as its removal count (once). */
typedef void (*ScriptOrvikRemovalFn)(int16_t removed);
/* Puts an entry into the recipient cache without recording a call. */
typedef void (*SeedOrvikCacheFn)(const char* address, char verdict);
typedef int32_t (*OrvikCallCountFn)(void);
/* Copies call number index (from 0) into *out; 0 when there is none. */
typedef int32_t (*OrvikCallFn)(int32_t index, OrvikCallRecord* out);
/* Empties the cache and forgets verdicts, removals and calls. */
typedef void (*ResetScriptedOrvikFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_TESTS_ADDONS_SCRIPTED_ADDONS_H_ */
