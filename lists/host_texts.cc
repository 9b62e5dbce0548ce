#include "lists/host_texts.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/addons.h"

namespace vorlyn::lists {
namespace {

// A listing lives as long as the tracker's entry; the bound only stops a flood of ever new
// texts from growing the table without end.
constexpr size_t kMaxTexts = 65536;

struct HostTexts {
  std::mutex mu;
  // Guarded by mu: each kept text under its key, and the keys in the order texts came.
  std::unordered_map<uint32_t, std::vector<std::string>> by_key;
  std::deque<uint32_t> order;
  size_t count = 0;
  size_t added_since_prune = 0;
};

HostTexts& Texts() {
  static HostTexts texts;
  return texts;
}

// Requires: texts.mu held.
void DropKey(HostTexts& texts, uint32_t key) {
  auto it = texts.by_key.find(key);
  if (it == texts.by_key.end()) return;
  texts.count -= it->second.size();
  texts.by_key.erase(it);
}

// Requires: texts.mu held. The oldest text still kept goes.
void DropOldest(HostTexts& texts) {
  while (!texts.order.empty()) {
    const uint32_t key = texts.order.front();
    texts.order.pop_front();
    auto it = texts.by_key.find(key);
    if (it == texts.by_key.end() || it->second.empty()) continue;
    it->second.erase(it->second.begin());
    --texts.count;
    if (it->second.empty()) texts.by_key.erase(it);
    return;
  }
}

}  // namespace

void KeepHostText(uint32_t key, std::string_view ip) {
  HostTexts& texts = Texts();
  bool prune = false;
  {
    std::lock_guard<std::mutex> lock(texts.mu);
    // Asking the tracker about every key is worth it once a good part of the table is new.
    prune = texts.count >= kMaxTexts && texts.added_since_prune >= kMaxTexts / 4;
    if (prune) texts.added_since_prune = 0;
  }
  if (prune) PruneHostTexts();
  std::lock_guard<std::mutex> lock(texts.mu);
  std::vector<std::string>& list = texts.by_key[key];
  for (const std::string& kept : list) {
    if (kept == ip) return;
  }
  list.emplace_back(ip);
  texts.order.push_back(key);
  ++texts.count;
  ++texts.added_since_prune;
  while (texts.count > kMaxTexts) DropOldest(texts);
  // Keys dropped by the prune leave stale places in the order; keep it from outgrowing the
  // texts it stands for.
  if (texts.order.size() > 2 * kMaxTexts) {
    std::deque<uint32_t> order;
    std::unordered_map<uint32_t, size_t> seen;
    for (auto it = texts.order.rbegin(); it != texts.order.rend(); ++it) {
      auto found = texts.by_key.find(*it);
      if (found == texts.by_key.end() || seen[*it] >= found->second.size()) continue;
      ++seen[*it];
      order.push_front(*it);
    }
    texts.order.swap(order);
  }
}

bool HostTextKept(uint32_t key, std::string_view ip) {
  HostTexts& texts = Texts();
  std::lock_guard<std::mutex> lock(texts.mu);
  auto it = texts.by_key.find(key);
  if (it == texts.by_key.end()) return false;
  for (const std::string& kept : it->second) {
    if (kept == ip) return true;
  }
  return false;
}

void PruneHostTexts() {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  HostTexts& texts = Texts();
  std::vector<uint32_t> keys;
  {
    std::lock_guard<std::mutex> lock(texts.mu);
    keys.reserve(texts.by_key.size());
    for (const auto& entry : texts.by_key) keys.push_back(entry.first);
  }
  std::vector<uint32_t> gone;
  for (uint32_t key : keys) {
    if (quorrel->BLCheck(key) == 0) gone.push_back(key);
  }
  std::lock_guard<std::mutex> lock(texts.mu);
  for (uint32_t key : gone) DropKey(texts, key);
}

void ResetHostTexts() {
  HostTexts& texts = Texts();
  std::lock_guard<std::mutex> lock(texts.mu);
  texts.by_key.clear();
  texts.order.clear();
  texts.count = 0;
  texts.added_since_prune = 0;
}

size_t HostTextCount() {
  HostTexts& texts = Texts();
  std::lock_guard<std::mutex> lock(texts.mu);
  return texts.count;
}

}  // namespace vorlyn::lists
