// Whole sessions from fuzzed input: a sequence of events with fuzzed flags, counts and lines,
// driven through the plug-in's event handler with the tracker present (session_fuzz) or absent
// (session_untracked_fuzz). Every verdict must be one of 0, -1, -2, -3; the reply must be a
// NUL-terminated single line within its 1024 bytes; notes, log lines and added header lines
// must be single lines (checked by the fuzz host).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_host.h"
#include "plugin/addons.h"
#include "plugin/startup.h"
#include "lists/subject_watch.h"
#include "lists/watch_list.h"

namespace {

// Events are picked from this table in whatever order the input gives, so the handler may see DATA
// before a connect, or events after a close.
constexpr uint32_t kEvents[] = {kEventConnect,  kEventSessionStart, kEventHelo,
                                kEventMailFrom, kEventRcptTo,       kEventData,
                                kEventHeaderLine, kEventDataEnd,    kEventAuth,
                                kEventClose,    0,                  4,
                                14,             16};

// Prepares a private directory and starts the plug-in in it. The directory change, the library
// copy and both files must come before Startup, because the files are named without a path.
// compliance.txt has to keep the name that Compliance_Exceptions gives.
bool StartPlugin() {
  char dir[] = "/tmp/vorlyn-session-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  std::filesystem::current_path(dir);
#ifdef VORLYN_FUZZ_WITH_TRACKER
  std::filesystem::copy_file(std::string(VORLYN_FUZZ_LIB_DIR) + "/quorrel.so", "quorrel.so");
#endif
  if (FILE* f = std::fopen("MERCURY.INI", "w")) {
    std::fputs("[MERCURY]\nLogLevel: 25\n[DOMAINS]\nexample.net: example.net\n"
               "own: [11.22.33.44]\n[MercuryS]\nCompliance_Exceptions: compliance.txt\n",
               f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen("compliance.txt", "w")) {
    std::fputs("*@partner.example\r\n", f);
    std::fclose(f);
  }
  vorlyn::host::StartUnits();
  if (vorlyn::host::Startup(vorlyn::fuzz::FuzzHostBlock(), "Vorlyn", "1111111") == 0) {
    std::abort();
  }
#ifdef VORLYN_FUZZ_WITH_TRACKER
  // Both branches make sure that the build runs the variant it was made for; otherwise a tracker
  // that failed to load would leave the tracked sessions untested without notice.
  if (vorlyn::host::Quorrel() == nullptr) std::abort();
#else
  if (vorlyn::host::QuorrelPresent()) std::abort();
#endif
  return vorlyn::fuzz::RegisteredHandler() != nullptr;
}

void CheckReply(const EventRecord& record) {
  // The terminator is looked for first, within the buffer's size, since strpbrk would read past
  // the end of an unterminated reply.
  const void* end = std::memchr(record.Reply, '\0', sizeof record.Reply);
  if (end == nullptr) std::abort();
  if (std::strpbrk(record.Reply, "\r\n") != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function's static is initialised once, so the plug-in starts on the first input and keeps
  // its state across all later runs of the process.
  static const bool started = StartPlugin();
  static uint32_t next_id = 1;
  static unsigned runs = 0;
  if (!started) std::abort();
  // Keep the shared lists from growing without end over millions of runs.
  if (++runs % 4096 == 0) {
    vorlyn::lists::ResetSubjectWatch();
    vorlyn::lists::ResetWatchLists();
  }

  FuzzedDataProvider in(data, size);
  vorlyn::fuzz::AddedHeaders().clear();
  EventRecord record{};
  // Each run takes the next id, so its events are not taken for those of the session before.
  record.SessionHandle = next_id;
  record.TransactionId = next_id++;
  record.Callbacks = vorlyn::fuzz::FuzzCallbacks();
  std::string client = in.ConsumeBool() ? "11.12.13.14" : in.ConsumeRandomLengthString(20);
  std::string return_path;
  std::string line;
  record.ClientIp = client.c_str();
  const EventHandler handler = vorlyn::fuzz::RegisteredHandler();
  void* handler_data = vorlyn::fuzz::RegisteredData();

  // Picking an event uses up input, so the loop comes to an end. A field that is not redrawn keeps
  // its value from the event before.
  while (in.remaining_bytes() > 0) {
    const uint32_t event = in.PickValueInArray(kEvents);
    if (in.ConsumeBool()) record.HostFlags = in.ConsumeIntegral<uint32_t>();
    if (in.ConsumeBool()) record.LocalPort = in.PickValueInArray({25, 587, 2525, 465});
    if (in.ConsumeBool()) record.RecipientCount = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) record.BadRecipientCount = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) record.MessageSize = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) record.StartTime = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) {
      return_path = in.ConsumeRandomLengthString(300);
      // Assigning return_path may move its text, so the pointer in the record is set anew in the
      // same branch. The strings live outside the loop because the record keeps pointers to them
      // between events.
      record.ReturnPath = in.ConsumeBool() ? return_path.c_str() : nullptr;
    }
    line = in.ConsumeRandomLengthString(1200);
    record.Line = in.ConsumeBool() ? line.c_str() : nullptr;
    // The only terminator in the filled buffer is at the front, so a reply written without its own
    // NUL runs into the x bytes and CheckReply finds no end. An untouched reply counts as empty.
    std::memset(record.Reply, 'x', sizeof record.Reply);
    record.Reply[0] = '\0';
    const int32_t verdict = handler(kModuleSmtpServer, event, &record, handler_data);
    if (verdict != 0 && verdict != -1 && verdict != -2 && verdict != -3) std::abort();
    CheckReply(record);
  }
  return 0;
}
