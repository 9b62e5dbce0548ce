/* The binary interface between the mail server and the plug-in: the host's daemon interface
 * block, the SMTP session event record and its callbacks, and the plug-in's four exports.
 * Plain C so that host programs in any language can include it. Layouts keep the original
 * 32-bit rules with pointers of their natural size P; with P == 4 every offset below is the
 * original one and is asserted at compile time. */
#ifndef VORLYN_HOST_HOST_INTERFACE_H_
#define VORLYN_HOST_HOST_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define VORLYN_CDECL __cdecl
#else
#define VORLYN_CDECL
#endif

/* ---- The host interface block --------------------------------------------------------- */

enum {
  kHostInterfaceSlotCount = 228,
  kHostInterfaceSlotBase = 6, /* slot k at byte 6 + k * sizeof(void*) */
  kHostVersionMajorOffset = 4,
  kHostVersionMinorOffset = 5
};

/* Slots the plug-in uses, by index. */
enum HostSlot {
  kSlotGetHostValue = 1,
  kSlotLookupLocalAddress = 2,
  kSlotTestAddress = 4,
  kSlotExtractAddress = 5,
  kSlotStatsCreateCategory = 79,
  kSlotStatsRemoveCategory = 80,
  kSlotStatsAddItem = 81,
  kSlotStatsUpdate = 84,
  kSlotWriteLogEntry = 88,
  kSlotStatsGetValue = 94,
  kSlotRegisterEventHandler = 175,
  kSlotDeregisterEventHandler = 176
};

/* Values of GetHostValue. */
enum { kHostValueMainWindow = 6, kHostValueBaseDirectory = 8 };

/* Packed: bytes 0-3 unused, byte 4 major and byte 5 minor version, then the 228 slots,
 * unaligned. Read and write slots with the accessors below, never through the member. */
#pragma pack(push, 1)
typedef struct HostInterface {
  uint8_t reserved[4];
  uint8_t major_version;
  uint8_t minor_version;
  unsigned char slots[kHostInterfaceSlotCount * sizeof(void*)];
} HostInterface;
#pragma pack(pop)

/* How much of the block the plug-in copies: 918 bytes on 32-bit hosts. */
#define VORLYN_HOST_INTERFACE_COPY_SIZE \
  (kHostInterfaceSlotBase + kHostInterfaceSlotCount * sizeof(void*))

typedef struct EventRecord EventRecord;

typedef intptr_t(VORLYN_CDECL* GetHostValueFn)(int32_t index);
typedef int32_t(VORLYN_CDECL* LookupLocalAddressFn)(const char* address, char* out128a,
                                                    char* out128b);
typedef uint8_t(VORLYN_CDECL* TestAddressFn)(char* out256, const char* address, int32_t size);
typedef int32_t(VORLYN_CDECL* ExtractAddressFn)(char* out255, const char* text, int32_t zero);
typedef int32_t(VORLYN_CDECL* StatsCreateCategoryFn)(const char* name);
typedef void(VORLYN_CDECL* StatsRemoveCategoryFn)(int32_t category);
typedef int32_t(VORLYN_CDECL* StatsAddItemFn)(int32_t category, const char* label, int32_t id,
                                              int32_t zero1, int32_t zero2, int32_t kind);
typedef void(VORLYN_CDECL* StatsUpdateFn)(int32_t category, int32_t id, int32_t value);
/* text is plain text, never a format string */
typedef void(VORLYN_CDECL* WriteLogEntryFn)(int32_t category, int32_t priority, const char* text);
typedef uint8_t(VORLYN_CDECL* StatsGetValueFn)(int32_t item, int32_t* value);
typedef int32_t(VORLYN_CDECL* EventHandler)(int32_t module, uint32_t event, EventRecord* record,
                                            void* data);
typedef int32_t(VORLYN_CDECL* RegisterEventHandlerFn)(int32_t module, int32_t event,
                                                      EventHandler handler, void* data);
typedef void(VORLYN_CDECL* DeregisterEventHandlerFn)(int32_t module, int32_t event,
                                                     EventHandler handler);

static inline void* HostInterfaceGetSlot(const HostInterface* block, int slot) {
  void* p;
  memcpy(&p, (const unsigned char*)block + kHostInterfaceSlotBase + (size_t)slot * sizeof(void*),
         sizeof p);
  return p;
}

static inline void HostInterfaceSetSlot(HostInterface* block, int slot, void* fn) {
  memcpy((unsigned char*)block + kHostInterfaceSlotBase + (size_t)slot * sizeof(void*), &fn,
         sizeof fn);
}

/* ---- The SMTP session event record ----------------------------------------------------- */

enum { kModuleSmtpServer = 20 };

typedef int32_t(VORLYN_CDECL* SessionAddHeaderFn)(uint32_t session, const char* line, int32_t flag);
typedef int32_t(VORLYN_CDECL* SessionReadDataFn)(uint32_t session, char* buffer, int32_t size);
typedef void(VORLYN_CDECL* SessionNoteFn)(uint32_t session, const char* text);
typedef void(VORLYN_CDECL* SessionLogEventFn)(uint32_t session, int32_t type, const char* text);

/* At least eight pointer-size slots; the unnamed ones are never called. */
typedef struct SessionCallbacks {
  SessionAddHeaderFn AddHeader; /* slot 0 */
  void* reserved1;
  SessionReadDataFn ReadData; /* slot 2 */
  void* reserved3;
  void* reserved4;
  SessionNoteFn Note;         /* slot 5 */
  SessionLogEventFn LogEvent; /* slot 6; type is the character 'E' */
  void* reserved7;
} SessionCallbacks;

enum { kReplySize = 1024 };

struct EventRecord {
  uint32_t reserved0;
  uint32_t reserved4;
  uint32_t SessionHandle;
  const SessionCallbacks* Callbacks;
  uint32_t HostFlags;
  int32_t StartTime;
  uint32_t TransactionId;
  int32_t LocalPort;
  int32_t MessageSize;
  const char* ClientIp;
  uintptr_t reserved40;
  const char* ReturnPath; /* may be null */
  int32_t RecipientCount;
  int32_t BadRecipientCount;
  uint32_t reserved56[3];
  const char* Line;
  char Reply[kReplySize];
};

/* HostFlags bits */
enum {
  kHostFlagAuth = 0x01,
  kHostFlagBlock = 0x02,
  kHostFlagDivert = 0x04,
  kHostFlagRejected = 0x08,
  kHostFlagDiskError = 0x10,
  kHostFlagExempt = 0x20,
  kHostFlagEsmtp = 0x40,
  kHostFlagEightBitMime = 0x80,
  kHostFlagAuthWait = 0x100,
  kHostFlagBlessed = 0x200,
  kHostFlagWhitelisted = 0x400,
  kHostFlagNoFilter = 0x1000,
  kHostFlagAutoLog = 0x40000000
};

/* Event numbers of module 20 */
enum {
  kEventConnect = 1,
  kEventHelo = 2,
  kEventMailFrom = 3,
  kEventRcptTo = 6,
  kEventData = 7,
  kEventHeaderLine = 8,
  kEventDataEnd = 9,
  kEventAuth = 10,
  kEventSessionStart = 13,
  kEventClose = 15
};

/* Verdicts */
enum { kVerdictContinue = 0, kVerdictRefuse = -1, kVerdictDrop = -2, kVerdictDropBlacklist = -3 };

/* ---- The plug-in's exports ------------------------------------------------------------- */

typedef uint8_t(VORLYN_CDECL* StartupFn)(HostInterface* host, void* unused, const char* name,
                                         const char* param);
typedef int32_t(VORLYN_CDECL* ClosedownFn)(HostInterface* host);
typedef uint8_t(VORLYN_CDECL* ConfigureFn)(void* a, void* b, void* c);
typedef int32_t(VORLYN_CDECL* DaemonFn)(void* a, void* b, void* c, void* d);

/* ---- The original 32-bit layout --------------------------------------------------------- */

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define VORLYN_STATIC_ASSERT static_assert
#else
#define VORLYN_STATIC_ASSERT _Static_assert
#endif
VORLYN_STATIC_ASSERT(sizeof(HostInterface) == 918, "host interface copy is 918 bytes");
VORLYN_STATIC_ASSERT(VORLYN_HOST_INTERFACE_COPY_SIZE == 918, "host interface copy is 918 bytes");
VORLYN_STATIC_ASSERT(offsetof(HostInterface, major_version) == 4, "major version at 4");
VORLYN_STATIC_ASSERT(offsetof(HostInterface, minor_version) == 5, "minor version at 5");
#define VORLYN_SLOT_AT(slot, offset) \
  VORLYN_STATIC_ASSERT(offsetof(HostInterface, slots) + (slot)*4 == (offset), #slot)
VORLYN_SLOT_AT(kSlotGetHostValue, 10);
VORLYN_SLOT_AT(kSlotLookupLocalAddress, 14);
VORLYN_SLOT_AT(kSlotTestAddress, 22);
VORLYN_SLOT_AT(kSlotExtractAddress, 26);
VORLYN_SLOT_AT(kSlotStatsCreateCategory, 322);
VORLYN_SLOT_AT(kSlotStatsRemoveCategory, 326);
VORLYN_SLOT_AT(kSlotStatsAddItem, 330);
VORLYN_SLOT_AT(kSlotStatsUpdate, 342);
VORLYN_SLOT_AT(kSlotWriteLogEntry, 358);
VORLYN_SLOT_AT(kSlotStatsGetValue, 382);
VORLYN_SLOT_AT(kSlotRegisterEventHandler, 706);
VORLYN_SLOT_AT(kSlotDeregisterEventHandler, 710);
#undef VORLYN_SLOT_AT
VORLYN_STATIC_ASSERT(offsetof(SessionCallbacks, AddHeader) == 0, "AddHeader at 0");
VORLYN_STATIC_ASSERT(offsetof(SessionCallbacks, ReadData) == 8, "ReadData at 8");
VORLYN_STATIC_ASSERT(offsetof(SessionCallbacks, Note) == 20, "Note at 20");
VORLYN_STATIC_ASSERT(offsetof(SessionCallbacks, LogEvent) == 24, "LogEvent at 24");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, SessionHandle) == 8, "SessionHandle at 8");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, Callbacks) == 12, "Callbacks at 12");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, HostFlags) == 16, "HostFlags at 16");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, StartTime) == 20, "StartTime at 20");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, TransactionId) == 24, "TransactionId at 24");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, LocalPort) == 28, "LocalPort at 28");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, MessageSize) == 32, "MessageSize at 32");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, ClientIp) == 36, "ClientIp at 36");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, ReturnPath) == 44, "ReturnPath at 44");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, RecipientCount) == 48, "RecipientCount at 48");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, BadRecipientCount) == 52, "BadRecipientCount at 52");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, Line) == 68, "Line at 68");
VORLYN_STATIC_ASSERT(offsetof(EventRecord, Reply) == 72, "Reply at 72");
#undef VORLYN_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORLYN_HOST_HOST_INTERFACE_H_ */
