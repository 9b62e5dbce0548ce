// The C exports of velmar.so. Each wrapper converts its arguments, calls the channel and
// stops every exception: nothing crosses into the caller.
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "abi/sharing_exports.h"
#include "addons/velmar/private_file.h"
#include "addons/velmar/record_mac.h"
#include "addons/velmar/replicator.h"
#include "sharing/sharing_settings.h"

#define VELMAR_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorlyn::velmar {
namespace {

constexpr int32_t kPriorityFailure = 10;

// Building a std::string from a null pointer is undefined, so a null field from C becomes empty
// text.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

constexpr size_t kMaxSecretFileBytes = 4096;

// Redis's password: the file's first line, without its line end.
bool ReadPassword(const std::string& path, std::string* password, std::string* why) {
  // The cut below keeps the newline so that WithoutLineEnd can drop a CR before it: "pw\r\nnote"
  // is cut to "pw\r\n" and gives "pw". The owner check is off here and on in ReadSecret, so the
  // password file may belong to another user.
  std::string contents;
  if (!ReadPrivateFile(path, kMaxSecretFileBytes, false, &contents, why)) return false;
  *password = WithoutLineEnd(contents.substr(0, contents.find('\n') == std::string::npos
                                                   ? contents.size()
                                                   : contents.find('\n') + 1));
  return true;
}

// The site's secret: the whole file without a final line end, kMinSecretBytes or more.
bool ReadSecret(const std::string& path, std::string* secret, std::string* why) {
  std::string contents;
  if (!ReadPrivateFile(path, kMaxSecretFileBytes, true, &contents, why)) return false;
  *secret = WithoutLineEnd(std::move(contents));
  // Counted after the line end is gone: 32 characters and a newline pass, 31 and a newline do not.
  // Newlines inside the file count.
  if (secret->size() < kMinSecretBytes) {
    *why = "holds " + std::to_string(secret->size()) + " bytes, fewer than " +
           std::to_string(kMinSecretBytes);
    secret->clear();
    return false;
  }
  return true;
}

// Copies the text, so the caller's pointers need to last only for the call.
Record FromEntry(const SharedEntry& entry) {
  Record r;
  r.kind = entry.kind;
  r.list = entry.list;
  r.key = Text(entry.key);
  r.subject = Text(entry.subject);
  r.ms = entry.ms;
  r.count = entry.count;
  return r;
}

}  // namespace
}  // namespace vorlyn::velmar

using vorlyn::velmar::Record;
using vorlyn::velmar::Replicator;

// Checks the server, the secret and the password in turn, and stops at the first that fails with a
// log line and a null result. On success the caller owns the returned channel and must hand it to
// Sharing_Close. apply, log and context are carried into the channel's callbacks, so they must
// outlast it.
VELMAR_EXPORT void* VORLYN_CDECL Sharing_Open(const SharingConfig* config, SharingApplyFn apply,
                                              SharingLogFn log, void* context) {
  try {
    if (config == nullptr || apply == nullptr || log == nullptr) return nullptr;
    auto say = [log, context](int32_t priority, const std::string& line) {
      log(priority, line.c_str(), context);
    };
    vorlyn::velmar::Options options;
    options.server = vorlyn::velmar::Text(config->server);
    if (!vorlyn::velmar::ParseServer(options.server, &options)) {
      say(vorlyn::velmar::kPriorityFailure,
          "Vorlyn: Sharing server \"" + vorlyn::sharing::MaskedServer(options.server) +
              "\" is neither host:port nor a socket path");
      return nullptr;
    }
    options.prefix = vorlyn::velmar::Text(config->prefix);
    const std::string secret_file = vorlyn::velmar::Text(config->secret_file);
    std::string why;
    if (secret_file.empty()) {
      say(vorlyn::velmar::kPriorityFailure,
          "Vorlyn: Sharing through Redis stays off: no Secret_File is set in [Sharing] "
          "(every shared addition is signed with the site's secret)");
      return nullptr;
    }
    if (!vorlyn::velmar::ReadSecret(secret_file, &options.secret, &why)) {
      say(vorlyn::velmar::kPriorityFailure, "Vorlyn: Sharing secret file " + secret_file + " " +
                                                why + ", sharing through Redis stays off");
      return nullptr;
    }
    options.user = vorlyn::velmar::Text(config->user);
    const std::string password_file = vorlyn::velmar::Text(config->password_file);
    // The password is optional: an empty path skips it, but a path that cannot be read stops the
    // opening.
    if (!password_file.empty() &&
        !vorlyn::velmar::ReadPassword(password_file, &options.password, &why)) {
      say(vorlyn::velmar::kPriorityFailure,
          "Vorlyn: Sharing password file " + password_file + " " + why);
      return nullptr;
    }
    options.timeout_ms = config->timeout_ms > 0 ? config->timeout_ms : 1000;
    // Tested before the cast, since a negative limit would turn into a huge size_t; 0 or less
    // becomes 1.
    options.queue_limit = config->queue_limit > 0 ? static_cast<size_t>(config->queue_limit) : 1;
    options.kinds = config->kinds;
    // Filled by position, so the order must match the struct behind bounds.
    options.bounds = {config->max_ttl_ms, config->max_window_ms, config->max_subject,
                      config->max_count};
    auto channel = std::make_unique<Replicator>(
        std::move(options),
        [apply, context](const Record& r) {
          // Borrows the record's strings: apply must copy what it wants to keep after it returns.
          const SharedEntry entry{r.kind,         r.list, r.key.c_str(),
                                  r.subject.c_str(), r.ms, r.count};
          apply(&entry, context);
        },
        say);
    // The unique_ptr destroys the channel when Start fails or throws; release gives it up only
    // after success.
    if (!channel->Start()) return nullptr;
    return channel.release();
  } catch (...) {
    return nullptr;
  }
}

VELMAR_EXPORT void VORLYN_CDECL Sharing_Close(void* channel) {
  try {
    // Deleting null does nothing, so the result of a failed open may be passed here too.
    delete static_cast<Replicator*>(channel);
  } catch (...) {
  }
}

VELMAR_EXPORT uint8_t VORLYN_CDECL Sharing_Push(void* channel, const SharedEntry* entry) {
  try {
    // A 0 covers a null argument, a record that Push did not take and an exception alike.
    if (channel == nullptr || entry == nullptr) return 0;
    return static_cast<Replicator*>(channel)->Push(vorlyn::velmar::FromEntry(*entry)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

VELMAR_EXPORT void VORLYN_CDECL Sharing_Counts(void* channel, SharingCounts* counts) {
  try {
    if (counts == nullptr) return;
    *counts = SharingCounts{};
    // The zeros set above stay when the channel is null or Counts throws.
    if (channel != nullptr) *counts = static_cast<Replicator*>(channel)->Counts();
  } catch (...) {
  }
}

// The build fails when a signature here drifts from the function pointer type of the same name.
static_assert(std::is_same_v<decltype(&Sharing_Open), Sharing_OpenFn>);
static_assert(std::is_same_v<decltype(&Sharing_Close), Sharing_CloseFn>);
static_assert(std::is_same_v<decltype(&Sharing_Push), Sharing_PushFn>);
static_assert(std::is_same_v<decltype(&Sharing_Counts), Sharing_CountsFn>);
