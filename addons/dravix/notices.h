// The lines the library has for the host's log, kept until the plug-in takes them: at most
// kMaxNotices, the oldest given up first (and counted in the next line taken). Internally
// locked; any thread may call it.
#ifndef VORLYN_ADDONS_DRAVIX_NOTICES_H_
#define VORLYN_ADDONS_DRAVIX_NOTICES_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::dravix {

constexpr size_t kMaxNotices = 64;

class Notices {
 public:
  void Add(std::string_view line);
  std::optional<std::string> Take();

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::deque<std::string> lines_;
  uint64_t given_up_ = 0;
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_NOTICES_H_
