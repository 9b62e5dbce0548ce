// SignatureMatcher: one immutable set of subject filter signatures, built once, matched by
// many threads without a lock. A learned signature, and one shorter than 5 characters, matches
// only an equal subject (a hash index); an administrator's signature of 5 characters or more
// matches a subject that contains it (an Aho-Corasick automaton over the bytes, so a match
// costs time in the subject's length, not in the number of signatures). Each signature carries
// a stamp, an atomic that its owner may change after the build: permanent (the
// administrator's), learned at a clock reading, or dead.
#ifndef VORLYN_LISTS_SIGNATURE_MATCHER_H_
#define VORLYN_LISTS_SIGNATURE_MATCHER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/hash.h"

namespace vorlyn::lists {

class SignatureMatcher {
 public:
  static constexpr uint64_t kPermanent = 0;
  static constexpr uint64_t kDead = UINT64_MAX;
  static constexpr size_t kSubstringMinLength = 5;

  // stamps[i] is texts[i]'s: kPermanent, or the clock reading it was learned at + 1. Which of
  // the two it is at the build decides how the signature matches.
  SignatureMatcher(const std::vector<std::string_view>& texts, const std::vector<uint64_t>& stamps);
  SignatureMatcher(const SignatureMatcher&) = delete;
  SignatureMatcher& operator=(const SignatureMatcher&) = delete;

  // Whether a live signature matches: permanent, or learned less than ttl_ms before now (ttl_ms
  // 0: learned signatures never expire).
  bool Matches(std::string_view subject, uint64_t now, uint64_t ttl_ms) const;
  // Signature id (its index in the build) no longer matches.
  void Kill(uint32_t id) { stamps_[id].store(kDead, std::memory_order_relaxed); }
  size_t size() const { return count_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  bool Live(uint32_t id, uint64_t now, uint64_t ttl_ms) const;
  bool AnyLive(uint32_t first, uint64_t now, uint64_t ttl_ms) const;
  uint32_t Child(uint32_t node, unsigned char c) const;

  size_t count_;
  std::unique_ptr<std::atomic<uint64_t>[]> stamps_;
  // Signatures that share a text or an end node are chained through next_same_.
  std::vector<uint32_t> next_same_;
  // Signatures matched whole: the learned ones and the short ones.
  std::unordered_map<std::string, uint32_t, support::KeyedTextHash, std::equal_to<>> whole_;
  size_t longest_whole_ = 0;

  // The automaton. Node 0 is the root; its children are a full table, every other node's are
  // a sorted run of (byte, child) in edge_bytes_/edge_nodes_ from edge_begin_[n] to
  // edge_begin_[n + 1].
  uint32_t root_[256];
  std::vector<uint32_t> edge_begin_;
  std::vector<unsigned char> edge_bytes_;
  std::vector<uint32_t> edge_nodes_;
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> first_here_;  // first signature ending at the node, or kNone
  std::vector<uint32_t> next_output_;  // nearest node down the failure chain with a signature
};

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SIGNATURE_MATCHER_H_
