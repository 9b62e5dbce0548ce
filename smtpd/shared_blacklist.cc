/*
 * Links the server's in-memory blacklist to Redis through a library loaded at run time. Start
 * reads the settings, loads the library, looks up its functions and opens a channel; if one of
 * these fails it returns null and the list stays local. After that, Share pushes local entries
 * out, while Apply, called by the library, adds the entries it receives. The context pointer given
 * to the library is the object itself, so the object must live until its destructor has closed the
 * channel.
 */
#include "smtpd/shared_blacklist.h"

#include <chrono>
#include <optional>

#include "sharing/sharing_settings.h"
#include "smtpd/short_term_blacklist.h"
#include "support/ini.h"
#include "support/ip_address.h"

namespace vorlyn::smtpd {
namespace {

constexpr int32_t kPriorityFailure = 10;
constexpr int32_t kPriorityInfo = 20;

// SmtpSession takes the times for its own Add calls from the steady clock too, so received and
// local entries expire on one time line.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The cast is unchecked, so Fn must match the real signature of the function. A false result
// leaves *fn null.
template <class Fn>
bool Find(const platform::Library& library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(library.Symbol(name));
  return *fn != nullptr;
}

}  // namespace

std::unique_ptr<SharedBlacklist> SharedBlacklist::Start(const std::string& workdir,
                                                        ShortTermBlacklist* list,
                                                        uint64_t max_ttl_ms, Log log) {
  support::IniList ini;
  support::LoadIniFile(workdir + "/vorlyn.ini", ini, '=');
  // The plug-in logs the settings it reads from the same section; the server says only
  // what it does with them.
  const std::optional<sharing::SharingSettings> settings =
      sharing::ReadSharingSettings(ini, [](bool, const std::string&) {});
  if (!settings) return nullptr;
  const std::string file = workdir + "/" + platform::LibraryFileName("velmar");
  std::string error;
  std::unique_ptr<platform::Library> library = platform::Library::Open(file, &error);
  Sharing_OpenFn open = nullptr;
  std::unique_ptr<SharedBlacklist> shared(new SharedBlacklist());
  // The chain stops at the first missing function. Dropping the library then leads to the same log
  // line and null result as a failed load.
  if (library && !(Find(*library, "Sharing_Open", &open) &&
                   Find(*library, "Sharing_Close", &shared->close_) &&
                   Find(*library, "Sharing_Push", &shared->push_) &&
                   Find(*library, "Sharing_Counts", &shared->counts_))) {
    error = "a Sharing_ function is missing";
    library.reset();
  }
  if (!library) {
    log(kPriorityFailure, "vorlyn-smtpd: the short-term blacklist stays local: " + error);
    return nullptr;
  }
  // list_ and log_ are set before open, because Apply and LogLine use them and may be called as
  // soon as the library has the context.
  shared->list_ = list;
  shared->log_ = std::move(log);
  SharingConfig config{};
  config.server = settings->redis.c_str();
  config.prefix = settings->prefix.c_str();
  config.password_file = settings->password_file.c_str();
  config.timeout_ms = settings->timeout_ms;
  config.queue_limit = settings->queue;
  // A bit mask by kind number, with only the host blacklist asked for.
  config.kinds = 1u << kSharedHostBlacklist;
  config.max_ttl_ms = static_cast<int64_t>(max_ttl_ms);
  config.max_subject = 1;
  config.max_count = 1;
  shared->channel_ = open(&config, &Apply, &LogLine, shared.get());
  if (shared->channel_ == nullptr) return nullptr;
  shared->library_ = std::move(library);
  shared->log_(kPriorityInfo, "vorlyn-smtpd: short-term blacklist shared through Redis at " +
                                  settings->redis);
  return shared;
}

SharedBlacklist::~SharedBlacklist() {
  // The body runs before the members are destroyed, so close_ is called while library_ is still
  // loaded.
  if (channel_ != nullptr) close_(channel_);
}

void SharedBlacklist::Share(std::string_view client_ip, uint64_t ttl_ms) {
  // Listed by the same key the list uses: an IPv6 client by its /64.
  const std::string key = support::ClientKeyText(client_ip, 64);
  // The entry only points to the text of key, so key has to outlive the push.
  const SharedEntry entry{kSharedHostBlacklist, 0, key.c_str(), nullptr,
                          static_cast<int64_t>(ttl_ms), 0};
  push_(channel_, &entry);
}

SharingCounts SharedBlacklist::Counts() const {
  SharingCounts counts{};
  counts_(channel_, &counts);
  return counts;
}

void VORLYN_CDECL SharedBlacklist::Apply(const SharedEntry* entry, void* context) {
  // The caller is the library behind a C interface, which an exception must not cross; the entry
  // is dropped instead.
  try {
    auto* self = static_cast<SharedBlacklist*>(context);
    // ms is signed, and a negative one would become a huge time in the cast below.
    if (entry == nullptr || entry->kind != kSharedHostBlacklist || entry->key == nullptr ||
        entry->ms <= 0) {
      return;
    }
    self->list_->Add(entry->key, NowMs(), static_cast<uint64_t>(entry->ms));
  } catch (...) {
  }
}

void VORLYN_CDECL SharedBlacklist::LogLine(int32_t priority, const char* text, void* context) {
  try {
    auto* self = static_cast<SharedBlacklist*>(context);
    // The add-on's lines name the plug-in; these are about the server's own list.
    std::string line = text != nullptr ? text : "";
    // The prefix is 8 characters long, so substr(8) removes just that.
    if (line.rfind("Vorlyn: ", 0) == 0) line = line.substr(8);
    line = "vorlyn-smtpd: short-term blacklist: " + line;
    self->log_(priority, line);
  } catch (...) {
  }
}

}  // namespace vorlyn::smtpd
