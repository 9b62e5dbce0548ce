/* The exports of velmar, the add-on that shares the hosts' short-term memory through Redis:
 * blacklistings, watch-list counts, subject sightings and learned subjects. A caller opens a
 * channel with its settings and two callbacks, pushes its own additions into it (never
 * waiting on the network) and is called back, on the channel's own thread, with what the
 * other hosts added and with the shared state loaded at each (re)connect. Texts are
 * NUL-terminated ANSI; times are relative milliseconds, so no clock crosses the boundary. */
#ifndef VORLYN_ABI_SHARING_EXPORTS_H_
#define VORLYN_ABI_SHARING_EXPORTS_H_

#include <stdint.h>

#include "abi/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry kinds, and the bit of each in SharingConfig.kinds. */
enum {
  kSharedBlacklist = 1,      /* key, ms: time to live (pushed) or time left (applied) */
  kSharedWatchAdd = 2,       /* list, key, ms: the list's window; applied: ms age of the
                                first event, count events (count 0: one live event) */
  kSharedWatchRemove = 3,    /* list, key */
  kSharedSubjectSeen = 4,    /* subject, key: the client; applied: ms age, count */
  kSharedSubjectLearned = 5, /* subject; applied: ms age */
  kSharedHostBlacklist = 6   /* the server's own list: key, ms as kSharedBlacklist */
};

/* Watch lists (SharedEntry.list). */
enum { kSharedIpWatch = 0, kSharedBadSender = 1 };

typedef struct SharedEntry {
  int32_t kind;
  int32_t list;
  const char* key;     /* a client key: dotted IPv4, canonical IPv6, or "ipv6/bits" */
  const char* subject; /* a normalised subject, or null */
  int64_t ms;
  int32_t count;
} SharedEntry;

typedef struct SharingConfig {
  const char* server;        /* "host:port" (port 6379 when left out) or a unix socket path */
  const char* prefix;        /* key prefix of the site, e.g. "vorlyn:" */
  const char* password_file; /* first line is Redis's password; null or empty: none */
  int32_t timeout_ms;        /* connect and command time-out */
  int32_t queue_limit;       /* pushed entries waiting at most; more are dropped and counted */
  uint32_t kinds;            /* bit (1 << kind) for each kind this channel shares */
  /* Bounds an entry read from Redis must keep; anything else is refused with a log line. */
  int64_t max_ttl_ms;        /* time left on a blacklisting */
  int64_t max_window_ms;     /* age of a watch-list count */
  int32_t max_subject;       /* bytes of a subject */
  int32_t max_count;         /* a count */
  /* The site's sharing secret (32 bytes or more, mode 0640 or stricter): every addition is
   * signed with it, and what lacks a valid HMAC is refused. Null or empty: the add-on refuses
   * to open (logged). */
  const char* secret_file;
  /* Redis's ACL user that the password belongs to; null or empty: the default user. */
  const char* user;
} SharingConfig;

typedef struct SharingCounts {
  uint8_t connected;
  uint32_t outages;   /* times the link was lost or could not be made */
  uint32_t dropped;   /* pushed entries dropped: queue full */
  uint32_t refused;   /* entries read from Redis and refused (out of bounds, replayed) */
  uint32_t sent;      /* entries written to Redis */
  uint32_t applied;   /* entries handed to the apply callback */
  uint32_t forged;    /* entries read from Redis without a valid HMAC, refused */
} SharingCounts;

/* Called on the channel's thread; must not call back into the channel. */
typedef void(VORLYN_CDECL* SharingApplyFn)(const SharedEntry* entry, void* context);
typedef void(VORLYN_CDECL* SharingLogFn)(int32_t priority, const char* text, void* context);

/* A channel, or null when the settings are unusable (logged). Starts its thread. */
typedef void*(VORLYN_CDECL* Sharing_OpenFn)(const SharingConfig* config, SharingApplyFn apply,
                                            SharingLogFn log, void* context);
/* Stops the thread (no callback after it returns) and frees the channel. */
typedef void(VORLYN_CDECL* Sharing_CloseFn)(void* channel);
/* Queues an addition; 0 when it was dropped (queue full or a bad entry). Never blocks on I/O. */
typedef uint8_t(VORLYN_CDECL* Sharing_PushFn)(void* channel, const SharedEntry* entry);
typedef void(VORLYN_CDECL* Sharing_CountsFn)(void* channel, SharingCounts* counts);

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_ABI_SHARING_EXPORTS_H_ */
