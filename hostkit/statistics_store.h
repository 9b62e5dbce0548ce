// The statistics that loaded plug-ins publish in the server: categories of items, each item a
// count (kind 1, updates add), a current value (kind 0, updates replace) or a peak (kind 2, the
// highest update). Rendered as text for the stats file. Internally locked; any thread may call.
#ifndef VORLYN_HOSTKIT_STATISTICS_STORE_H_
#define VORLYN_HOSTKIT_STATISTICS_STORE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::hostkit {

class StatisticsStore {
 public:
  static constexpr int32_t kKindCurrent = 0;
  static constexpr int32_t kKindCount = 1;
  static constexpr int32_t kKindPeak = 2;
  // Limits that keep a misbehaving plug-in from growing the store without end.
  static constexpr size_t kMaxCategories = 64;
  static constexpr size_t kMaxItems = 1024;

  // A handle above 0, or 0 when no more categories fit.
  int32_t CreateCategory(std::string_view name);
  // The category and its items go; their handles stay unused.
  void RemoveCategory(int32_t category);
  // An item handle (never equal to an item id below 100000), or 0 for an unknown category.
  int32_t AddItem(int32_t category, std::string_view label, int32_t id, int32_t kind);
  // Updates every item with that id in the category, by its kind.
  void Update(int32_t category, int32_t id, int32_t value);
  bool GetValue(int32_t item_handle, int32_t* value) const;
  // The value of the first live item with that label in the named category.
  bool Find(std::string_view category, std::string_view label, int64_t* value) const;

  // "[category]" lines and "label = value" lines, categories and items in creation order.
  std::string Render() const;

  struct ItemValue {
    std::string category;
    std::string label;
    int32_t id;
    int32_t kind;
    int64_t value;
  };
  // Every live item, in the order of Render().
  std::vector<ItemValue> Items() const;

 private:
  struct Category {
    int32_t handle;
    std::string name;
    bool removed;
  };
  struct Item {
    int32_t category;
    std::string label;
    int32_t id;
    int32_t kind;
    int32_t handle;
    int64_t value;
  };

  bool Live(int32_t category) const;  // Requires: mu_ held.

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Category> categories_;
  std::vector<Item> items_;
  int32_t next_item_handle_ = 100001;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_STATISTICS_STORE_H_
