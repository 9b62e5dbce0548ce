/* The binary interface between the mail server and the plug-in: the host's daemon interface
 * block, the SMTP session event record and its callbacks, and the plug-in's exports (the four
 * every host calls, and RELOAD).
 * Plain C so that host programs in any language can include it. Layouts keep the original
 * 32-bit rules with pointers of their natural size P; with P == 4 every offset below is the
 * original one and is asserted at compile time. */
#ifndef VORLYN_ABI_HOST_INTERFACE_H_
#define VORLYN_ABI_HOST_INTERFACE_H_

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
/* 20: nonzero while the host runs in observe mode (a host that does not know it answers 0). */
enum { kHostValueMainWindow = 6, kHostValueBaseDirectory = 8, kHostValueObserveMode = 20 };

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

/* RELOAD (optional; a host looks it up by name and goes without it when it is missing): the
 * plug-in re-reads its settings from the working folder while it runs, as STARTUP read them:
 * "vorlyn.ini", the host's MERCURY.INI (own addresses, primary servers, log level), the
 * compliance exception file it names and "smtpspam.sig". Event handlers may run at the same
 * time on other threads; they see the old settings or the new, never a mix within one list.
 * Lists the plug-in keeps (blacklists, watch lists, learned subjects not yet saved) and its
 * statistics stay. The host calls it from one thread at a time, only between STARTUP and
 * CLOSEDOWN; the host should check the folder first and not call RELOAD for one that fails.
 * Returns 1 when the settings were read, 0 when the plug-in is not running or reading failed
 * (it then keeps what it had; the reason is in the host log). No exception leaves it. */
typedef int32_t(VORLYN_CDECL* ReloadFn)(void);

/* ---- The dialog service ---------------------------------------------------------------- */
/* Where the host has no window system, GetHostValue(6) returns a DialogService (or 0 when it
 * offers none). CONFIGURE hands it a dialog template and a dialog procedure; the host shows
 * the dialog its own way (vorlyn-smtpd in its admin page), calls the procedure with the
 * messages below from the thread that called RunModal, and RunModal returns when the dialog
 * ends. The procedure changes the dialog only through the operations of the table; the plug-in
 * itself never opens a window or a socket. Texts are NUL-terminated ANSI. */

/* Messages to the dialog procedure (the values of the Windows messages they stand for). */
enum {
  kDialogMessageClose = 0x0010,   /* the title bar's close button */
  kDialogMessageInit = 0x0110,    /* before the dialog is first shown */
  kDialogMessageCommand = 0x0111  /* wparam: (notification << 16) | control id */
};
/* Notifications in a command's high word. */
enum { kNotifyClicked = 0, kNotifyEditChanged = 0x0300 };

/* Control kinds of a template. */
enum {
  kControlCheckBox = 1,
  kControlRadioButton = 2,
  kControlEdit = 3,
  kControlPushButton = 4,
  kControlGroupBox = 5,
  kControlStatic = 6
};
/* Control styles (the Windows style bits they stand for). */
enum {
  kStyleMultiline = 0x2000,      /* check box text on several lines */
  kStyleEditMultiline = 0x0004,  /* edit box: several lines */
  kStyleEditWantReturn = 0x1000, /* edit box: Enter makes a new line */
  kStyleEditAutoHScroll = 0x0080,
  kStyleHScroll = 0x00100000,
  kStyleVScroll = 0x00200000,
  kStyleTabStop = 0x00010000,
  kStyleGroup = 0x00020000,
  kStyleCentre = 0x0001,         /* static text centred */
  kStyleNotify = 0x0100,         /* static text reports clicks */
  kStyleDefaultButton = 0x0001
};
/* Extended styles. */
enum { kExStyleClientEdge = 0x0200, kExStyleModalFrame = 0x0001 };

typedef struct DialogControl {
  int32_t id; /* -1: no id */
  int32_t kind;
  const char* text;
  uint32_t style;
  uint32_t ex_style;
  int16_t x, y, cx, cy; /* dialog units */
} DialogControl;

typedef struct DialogTemplate {
  int32_t id;
  const char* caption;
  const char* font;
  int16_t point_size;
  int16_t cx, cy; /* dialog units */
  int32_t control_count;
  const DialogControl* controls;
} DialogTemplate;

/* dialog: the host's handle of the open dialog, passed back to the operations below. Returns 0
 * for every message (the dialog procedure's "not handled"). */
typedef intptr_t(VORLYN_CDECL* DialogProc)(void* dialog, uint32_t message, uintptr_t wparam,
                                           intptr_t lparam);

typedef struct DialogService {
  uint32_t size; /* sizeof(DialogService) as the host was built */
  void* host_data;
  /* Shows the dialog and returns the result given to EndDialog; -1 when it cannot be shown
   * (then errno-style code in *error). */
  intptr_t(VORLYN_CDECL* RunModal)(void* host_data, const DialogTemplate* dialog_template,
                                   DialogProc procedure, int32_t* error);
  void(VORLYN_CDECL* EnableControl)(void* dialog, int32_t id, int32_t enabled);
  int32_t(VORLYN_CDECL* IsControlEnabled)(void* dialog, int32_t id);
  /* Copies at most size - 1 bytes and a NUL; returns the whole text's length. */
  int32_t(VORLYN_CDECL* GetControlText)(void* dialog, int32_t id, char* buffer, int32_t size);
  void(VORLYN_CDECL* SetControlText)(void* dialog, int32_t id, const char* text);
  /* Appends at the end of an edit box's text. */
  void(VORLYN_CDECL* AppendText)(void* dialog, int32_t id, const char* text);
  int32_t(VORLYN_CDECL* IsChecked)(void* dialog, int32_t id);
  void(VORLYN_CDECL* CheckControl)(void* dialog, int32_t id, int32_t checked);
  void(VORLYN_CDECL* SetCaption)(void* dialog, const char* text);
  void(VORLYN_CDECL* EndDialog)(void* dialog, intptr_t result);
  /* A message box with an error icon, owned by the host. */
  void(VORLYN_CDECL* ErrorBox)(void* host_data, const char* caption, const char* text);
} DialogService;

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

#endif /* VORLYN_ABI_HOST_INTERFACE_H_ */
