// The answers of past lookups, keyed by the DNS name asked, each kept until its expiry time on
// the millisecond clock. Expired entries stay until DropExpired() removes them; a full cache
// makes room by removing the entry that would expire first.
// Not locked: its owner serialises every call.
#ifndef VORLYN_ADDONS_DRAVIX_ANSWER_CACHE_H_
#define VORLYN_ADDONS_DRAVIX_ANSWER_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlyn::dravix {

// What an answer meant, as kept for its name.
enum class AnswerStatus : uint8_t {
  kNotListed,  // NXDOMAIN or no A record
  kListed,     // records holds the A records, all in 127.0.0.0/8 outside 127.255.255.0/24
  kRefused,    // the list's own error answer (127.255.255.0/24): not a listing
  kUnusable,   // a record outside 127.0.0.0/8, or too many records: not a listing
  kFailed,     // no answer (time-out, server failure)
};

struct CachedAnswer {
  AnswerStatus status = AnswerStatus::kNotListed;
  std::vector<uint32_t> records;  // only for kListed, in the order of the answer
  std::string txt;                // a TXT answer's text
  bool operator==(const CachedAnswer&) const = default;
};

class AnswerCache {
 public:
  explicit AnswerCache(size_t capacity);

  // Removes every entry whose expiry time is not after now; returns how many.
  size_t DropExpired(uint64_t now);
  // The answer stored for name while its entry has not expired at now.
  std::optional<CachedAnswer> Find(const std::string& name, uint64_t now) const;
  // Stores or replaces the answer for name, kept while the clock is below expires_at.
  void Store(const std::string& name, CachedAnswer answer, uint64_t expires_at);
  size_t size() const { return entries_.size(); }

 private:
  using ExpiryIndex = std::multimap<uint64_t, std::string>;
  struct Entry {
    CachedAnswer answer;
    ExpiryIndex::iterator expiry;
  };

  void Erase(std::unordered_map<std::string, Entry>::iterator it);

  size_t capacity_;
  std::unordered_map<std::string, Entry> entries_;
  ExpiryIndex by_expiry_;  // every entry once, soonest first
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_ANSWER_CACHE_H_
