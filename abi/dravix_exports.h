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

/* The site's own DNS lists ("[List:<name>]" sections of "vorlyn.ini"). */
#define DRAVIX_LISTS_MAX 32
#define DRAVIX_RECORDS_MAX 16
#define DRAVIX_ASK_IP 1     /* lists with Query=ip */
#define DRAVIX_ASK_SENDER 2 /* Query=sender */
#define DRAVIX_ASK_HELO 4   /* Query=helo */

/* What became of one list's query (DravixListAnswer.state). */
#define DRAVIX_LIST_NOT_ASKED 0
#define DRAVIX_LIST_NOT_LISTED 1
#define DRAVIX_LIST_COUNTED 2      /* a record that the list's Codes take: its weight counts */
#define DRAVIX_LIST_OTHER_CODE 3   /* listed with records none of which Codes takes */
#define DRAVIX_LIST_ERROR_ANSWER 4 /* a refusal (127.255.255.x), foreign or oversized answer */
#define DRAVIX_LIST_FAILED 5       /* no answer */
#define DRAVIX_LIST_UNHEALTHY 6    /* the zone failed its health probe: not used */

/* Texts are NUL-terminated ANSI; every field has the same offset on 32 and 64 bits. */
typedef struct DravixListAnswer {
  char name[40];   /* the section's name after "List:" */
  char zone[256];  /* the zone as it may be shown (a registered-user key masked) */
  int32_t query;   /* DRAVIX_ASK_IP, _SENDER or _HELO */
  int32_t weight;  /* -100 to 100 */
  int32_t trigger; /* 'S', 'X', 'P', 'N' or 0 */
  int32_t state;   /* DRAVIX_LIST_* */
  int32_t record_count;
  uint32_t records[DRAVIX_RECORDS_MAX]; /* a << 24 | b << 16 | c << 8 | d */
  char txt[256];   /* the listing's TXT record, control characters removed; may be empty */
} DravixListAnswer;

typedef struct DravixListReport {
  int32_t count; /* lists described in lists[] */
  int32_t score; /* summed weight of the lists whose state is DRAVIX_LIST_COUNTED */
  int32_t info;  /* as the Info of QueryIPAddress, for the cache statistics */
  int32_t reserved;
  DravixListAnswer lists[DRAVIX_LISTS_MAX];
} DravixListReport;

/* Asks the lists of the kinds in ask (DRAVIX_ASK_* bits) about the client, all at once; ip,
 * sender and helo are short texts (empty: not asked). Fills report (every list, asked or not)
 * and returns report->count; 0 when report is null or nothing is set up. ask 0 only describes
 * the lists. */
typedef int32_t(VORLYN_CDECL* QueryListsFn)(int32_t ask, const unsigned char* ip,
                                            const unsigned char* sender,
                                            const unsigned char* helo, DravixListReport* report);

/* The health of one zone the library asks. */
typedef struct DravixZoneInfo {
  char zone[256];           /* NUL-terminated, a registered-user key masked */
  int32_t healthy;          /* 1 healthy, 0 unhealthy (its answers not used), -1 not probed */
  int32_t listings;         /* answers that were listings */
  int32_t errors;           /* refusals, foreign answers and failed lookups */
  int32_t turned_unhealthy; /* times a probe found it unhealthy after it was not */
} DravixZoneInfo;

/* Fills zones[0..max-1] with the first zones; returns how many it filled. */
typedef int32_t(VORLYN_CDECL* DravixZoneStatusFn)(DravixZoneInfo* zones, int32_t max);

/* Takes the oldest of the library's notices for the host's log (bad list settings, zones
 * that turn unhealthy or healthy again) into text (size bytes, NUL-terminated). Returns its
 * length, 0 when there is none. */
typedef int32_t(VORLYN_CDECL* DravixNextNoticeFn)(char* text, int32_t size);
/* Where the add-on's warnings go (refused queries, failed lookups, bad settings): the plug-in
 * hands in a function that writes one line, without a line end, into the host's log; null puts
 * them back on standard error, where they go until a function is set. The function may be called
 * from any thread that queries, and must stay callable until it is replaced. */
typedef void(VORLYN_CDECL* DravixLogFn)(const char* line, void* context);
typedef void(VORLYN_CDECL* SetDravixLogFn)(DravixLogFn log, void* context);

#ifdef __cplusplus
}
#endif

/* The same layout with 32-bit and 64-bit pointers. */
#ifdef __cplusplus
#include <cstddef>
#define VORLYN_DRAVIX_ASSERT static_assert
#else
#include <stddef.h>
#define VORLYN_DRAVIX_ASSERT _Static_assert
#endif
VORLYN_DRAVIX_ASSERT(sizeof(DravixListAnswer) == 636, "DravixListAnswer is 636 bytes");
VORLYN_DRAVIX_ASSERT(offsetof(DravixListAnswer, records) == 316, "records at 316");
VORLYN_DRAVIX_ASSERT(sizeof(DravixListReport) == 16 + 32 * 636, "DravixListReport size");
VORLYN_DRAVIX_ASSERT(sizeof(DravixZoneInfo) == 272, "DravixZoneInfo is 272 bytes");
#undef VORLYN_DRAVIX_ASSERT

#endif /* VORLYN_ABI_DRAVIX_EXPORTS_H_ */
