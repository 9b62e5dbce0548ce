#include "sharing/sharing_link.h"

namespace vorlyn::sharing {
namespace {

template <class Fn>
bool Find(const platform::Library& library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(library.Symbol(name));
  return *fn != nullptr;
}

}  // namespace

std::unique_ptr<SharingLink> SharingLink::Open(const std::string& file,
                                               const SharingSettings& settings,
                                               const SharingConfig& limits, SharingApplyFn apply,
                                               SharingLogFn log, void* context,
                                               std::string* error) {
  std::unique_ptr<platform::Library> library = platform::Library::Open(file, error);
  if (!library) return nullptr;
  std::unique_ptr<SharingLink> link(new SharingLink());
  Sharing_OpenFn open = nullptr;
  if (!(Find(*library, "Sharing_Open", &open) && Find(*library, "Sharing_Close", &link->close_) &&
        Find(*library, "Sharing_Push", &link->push_) &&
        Find(*library, "Sharing_Counts", &link->counts_))) {
    *error = "a Sharing_ function is missing";
    return nullptr;
  }
  SharingConfig config = limits;
  config.server = settings.redis.c_str();
  config.prefix = settings.prefix.c_str();
  config.password_file = settings.password_file.c_str();
  config.secret_file = settings.secret_file.c_str();
  config.user = settings.user.c_str();
  config.timeout_ms = settings.timeout_ms;
  config.queue_limit = settings.queue;
  link->channel_ = open(&config, apply, log, context);
  if (link->channel_ == nullptr) {
    *error = "the add-on refused the settings";
    return nullptr;
  }
  link->library_ = std::move(library);
  return link;
}

SharingLink::~SharingLink() {
  // This runs before library_ is destroyed, so close_ still points into loaded code; a link that
  // failed to open has no channel to close.
  if (channel_ != nullptr) close_(channel_);
}

SharingCounts SharingLink::Counts() const {
  SharingCounts counts{};
  counts_(channel_, &counts);
  return counts;
}

}  // namespace vorlyn::sharing
