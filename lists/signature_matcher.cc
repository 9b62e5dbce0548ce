/*
 * Builds a lookup structure from texts and stamps, then answers whether a subject meets a live
 * signature. The constructor sends each text either to a hash table of whole subjects or to a
 * trie, flattens the trie into arrays and adds failure and output links. Matches tries the hash
 * table first, then walks the arrays byte by byte, asking AnyLive about the signatures found.
 * After the build only the stamps change, so matches share the rest without a lock.
 */
#include "lists/signature_matcher.h"

#include <algorithm>
#include <utility>

namespace vorlyn::lists {

SignatureMatcher::SignatureMatcher(const std::vector<std::string_view>& texts,
                                   const std::vector<uint64_t>& stamps)
    : count_(texts.size()),
      stamps_(new std::atomic<uint64_t>[texts.size()]),
      next_same_(texts.size(), kNone) {
  for (size_t i = 0; i < count_; ++i) stamps_[i].store(stamps[i], std::memory_order_relaxed);

  // The trie, with each node's children in a small vector while it grows.
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> children(1);
  first_here_.assign(1, kNone);
  for (uint32_t id = 0; id < count_; ++id) {
    const std::string_view text = texts[id];
    // A learned signature is a subject seen whole and often; inside another subject it says
    // nothing about that subject.
    if (text.size() < kSubstringMinLength || stamps[id] != kPermanent) {
      longest_whole_ = std::max(longest_whole_, text.size());
      auto [it, added] = whole_.try_emplace(std::string(text), id);
      if (!added) {
        // The newer id becomes the head of the chain and points at the older, so equal texts share
        // one table entry yet keep a stamp each.
        next_same_[id] = it->second;
        it->second = id;
      }
      continue;
    }
    uint32_t node = 0;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      auto& kids = children[node];
      auto found = std::find_if(kids.begin(), kids.end(), [c](const auto& e) { return e.first == c; });
      if (found != kids.end()) {
        node = found->second;
        continue;
      }
      const auto next = static_cast<uint32_t>(children.size());
      // kids refers into children, so it must be written before the emplace_back below, which may
      // move the vectors.
      kids.emplace_back(c, next);
      children.emplace_back();
      first_here_.push_back(kNone);
      node = next;
    }
    next_same_[id] = first_here_[node];
    first_here_[node] = id;
  }

  const size_t nodes = children.size();
  edge_begin_.assign(nodes + 1, 0);
  for (size_t n = 0; n < nodes; ++n) {
    std::sort(children[n].begin(), children[n].end());
    // The root's run stays empty because root_ holds its children.
    edge_begin_[n + 1] = edge_begin_[n] + static_cast<uint32_t>(n == 0 ? 0 : children[n].size());
  }
  edge_bytes_.reserve(edge_begin_[nodes]);
  edge_nodes_.reserve(edge_begin_[nodes]);
  std::fill(std::begin(root_), std::end(root_), 0u);
  for (const auto& [c, child] : children[0]) root_[c] = child;
  for (size_t n = 1; n < nodes; ++n) {
    for (const auto& [c, child] : children[n]) {
      edge_bytes_.push_back(c);
      edge_nodes_.push_back(child);
    }
  }

  // Failure links and output links, breadth first so that a node's failure target is done.
  fail_.assign(nodes, 0);
  next_output_.assign(nodes, 0);
  std::vector<uint32_t> queue;
  queue.reserve(nodes);
  for (const auto& [c, child] : children[0]) queue.push_back(child);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t node = queue[head];
    for (const auto& [c, child] : children[node]) {
      // Tries ever shorter suffixes of the parent's text for one that c extends. With "offer" and
      // "an offer" listed, the last node of the second fails to the last node of the first, and so
      // reports both.
      uint32_t f = fail_[node];
      uint32_t target = Child(f, c);
      while (target == 0 && f != 0) {
        f = fail_[f];
        target = Child(f, c);
      }
      fail_[child] = target;
      next_output_[child] = first_here_[target] != kNone ? target : next_output_[target];
      queue.push_back(child);
    }
  }
}

uint32_t SignatureMatcher::Child(uint32_t node, unsigned char c) const {
  // A result of 0 means no child: the root is nobody's child, so its number is free for this.
  if (node == 0) return root_[c];
  const uint32_t begin = edge_begin_[node];
  const uint32_t end = edge_begin_[node + 1];
  for (uint32_t e = begin; e < end; ++e) {
    if (edge_bytes_[e] == c) return edge_nodes_[e];
    if (edge_bytes_[e] > c) break;
  }
  return 0;
}

bool SignatureMatcher::Live(uint32_t id, uint64_t now, uint64_t ttl_ms) const {
  const uint64_t stamp = stamps_[id].load(std::memory_order_relaxed);
  if (stamp == kPermanent) return true;
  if (stamp == kDead) return false;
  // The stamp is the reading plus 1, which keeps a reading of 0 apart from kPermanent. Stamp 1
  // with a ttl_ms of 1000 lives at now 999 and is expired at 1000.
  return ttl_ms == 0 || now - (stamp - 1) < ttl_ms;
}

bool SignatureMatcher::AnyLive(uint32_t first, uint64_t now, uint64_t ttl_ms) const {
  for (uint32_t id = first; id != kNone; id = next_same_[id]) {
    if (Live(id, now, ttl_ms)) return true;
  }
  return false;
}

bool SignatureMatcher::Matches(std::string_view subject, uint64_t now, uint64_t ttl_ms) const {
  // A longer subject cannot equal any whole signature, so it is not hashed.
  if (subject.size() <= longest_whole_) {
    auto it = whole_.find(subject);
    if (it != whole_.end() && AnyLive(it->second, now, ttl_ms)) return true;
  }
  if (fail_.size() <= 1) return false;
  uint32_t node = 0;
  for (char ch : subject) {
    const auto c = static_cast<unsigned char>(ch);
    uint32_t next = Child(node, c);
    while (next == 0 && node != 0) {
      node = fail_[node];
      next = Child(node, c);
    }
    node = next;
    // Node 0 ends the walk: texts in the trie have at least 5 bytes, so none ends at the root. A
    // node whose signatures are all dead does not stop the search for shorter ones.
    for (uint32_t out = first_here_[node] != kNone ? node : next_output_[node]; out != 0;
         out = next_output_[out]) {
      if (AnyLive(first_here_[out], now, ttl_ms)) return true;
    }
  }
  return false;
}

}  // namespace vorlyn::lists
