/*
 * Keeps categories and items in two flat vectors, tied together by the category handle and guarded
 * by one mutex that every public method takes for its whole run. Updates find items by category
 * and id, reads go by item handle or by name. A removed category stays in its vector as a marked
 * entry, while its items are erased. Values are summed in 64 bits and narrowed only in GetValue.
 */
#include "hostkit/statistics_store.h"

#include <algorithm>
#include <limits>

#include "hostkit/reply_text.h"

namespace vorlyn::hostkit {
namespace {

// Saturates instead of wrapping: a count of 3000000000 reads as 2147483647.
int32_t Clamp(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Removed categories are still in the vector, so a matching handle alone is not enough.
bool StatisticsStore::Live(int32_t category) const {
  return std::any_of(categories_.begin(), categories_.end(), [&](const Category& c) {
    return c.handle == category && !c.removed;
  });
}

int32_t StatisticsStore::CreateCategory(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (categories_.size() >= kMaxCategories) return 0;
  // Unique only because entries are never erased from categories_. Removed categories therefore
  // still count towards kMaxCategories.
  const int32_t handle = static_cast<int32_t>(categories_.size()) + 1;
  categories_.push_back({handle, Printable(name, 128), false});
  return handle;
}

void StatisticsStore::RemoveCategory(int32_t category) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Category& c : categories_) {
    if (c.handle == category) c.removed = true;
  }
  // Erasing frees room under kMaxItems and lets GetValue find an item without asking whether its
  // category is live.
  std::erase_if(items_, [&](const Item& item) { return item.category == category; });
}

int32_t StatisticsStore::AddItem(int32_t category, std::string_view label, int32_t id,
                                 int32_t kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!Live(category) || items_.size() >= kMaxItems) return 0;
  // Advances only when an item is really added, and a handle is not given out again after removal.
  const int32_t handle = next_item_handle_++;
  items_.push_back({category, Printable(label, 128), id, kind, handle, 0});
  return handle;
}

void StatisticsStore::Update(int32_t category, int32_t id, int32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  // No early exit, since several items may share an id. An unknown category or id changes nothing.
  for (Item& item : items_) {
    if (item.category != category || item.id != id) continue;
    if (item.kind == kKindCount) {
      item.value += value;
    } else if (item.kind == kKindPeak) {
      // Items start at 0, so a peak fed only negative values stays 0.
      item.value = std::max<int64_t>(item.value, value);
    } else {
      item.value = value;
    }
  }
}

bool StatisticsStore::GetValue(int32_t item_handle, int32_t* value) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A null target gives false; an unknown handle does too and leaves *value untouched.
  if (!value) return false;
  for (const Item& item : items_) {
    if (item.handle == item_handle) {
      *value = Clamp(item.value);
      return true;
    }
  }
  return false;
}

bool StatisticsStore::Find(std::string_view category, std::string_view label,
                           int64_t* value) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Category& c : categories_) {
    // Names need not be unique. If the first category of that name lacks the label, the search
    // goes on to the next one.
    if (c.removed || c.name != category) continue;
    for (const Item& item : items_) {
      if (item.category == c.handle && item.label == label) {
        *value = item.value;
        return true;
      }
    }
  }
  return false;
}

std::string StatisticsStore::Render() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string text;
  for (const Category& c : categories_) {
    if (c.removed) continue;
    text += "[" + c.name + "]\n";
    // Items of different categories may be interleaved in items_; scanning per category groups
    // them under their heading. A category without items still gets its heading.
    for (const Item& item : items_) {
      if (item.category == c.handle) {
        text += item.label + " = " + std::to_string(item.value) + "\n";
      }
    }
  }
  return text;
}

std::vector<StatisticsStore::ItemValue> StatisticsStore::Items() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Filled with copies, so the caller can use the result after the lock is released.
  std::vector<ItemValue> out;
  for (const Category& c : categories_) {
    if (c.removed) continue;
    for (const Item& item : items_) {
      if (item.category == c.handle) out.push_back({c.name, item.label, item.id, item.kind, item.value});
    }
  }
  return out;
}

}  // namespace vorlyn::hostkit
