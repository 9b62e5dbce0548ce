// One channel of the sharing add-on (velmar), bound by file name: the plug-in opens one for its
// lists, a host one for its own short-term blacklist. Opening fills the add-on's settings from
// section [Sharing]; closing stops the add-on's thread, after which no callback comes, and
// unbinds the library. Push and Counts are safe from any thread.
#ifndef VORLYN_SHARING_SHARING_LINK_H_
#define VORLYN_SHARING_SHARING_LINK_H_

#include <memory>
#include <string>

#include "abi/sharing_exports.h"
#include "platform/library.h"
#include "sharing/sharing_settings.h"

namespace vorlyn::sharing {

class SharingLink {
 public:
  // file: the add-on's path. limits: kinds and bounds (its other fields are filled from
  // settings). Null with *error set when the add-on cannot be bound or refuses the settings.
  static std::unique_ptr<SharingLink> Open(const std::string& file, const SharingSettings& settings,
                                           const SharingConfig& limits, SharingApplyFn apply,
                                           SharingLogFn log, void* context, std::string* error);
  ~SharingLink();
  SharingLink(const SharingLink&) = delete;
  SharingLink& operator=(const SharingLink&) = delete;

  // False when the add-on dropped the entry (queue full).
  bool Push(const SharedEntry& entry) const { return push_(channel_, &entry) != 0; }
  SharingCounts Counts() const;

 private:
  SharingLink() = default;

  std::unique_ptr<platform::Library> library_;
  Sharing_CloseFn close_ = nullptr;
  Sharing_PushFn push_ = nullptr;
  Sharing_CountsFn counts_ = nullptr;
  void* channel_ = nullptr;
};

}  // namespace vorlyn::sharing

#endif  // VORLYN_SHARING_SHARING_LINK_H_
