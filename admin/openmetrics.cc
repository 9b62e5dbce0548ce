/*
 * Writes metric families given by the caller and then the statistics items as one OpenMetrics
 * text. Caller families go straight into the output, while items are first gathered into one
 * buffer per family, because samples of the same family can be scattered through the list yet must
 * come out together. Both stages share the set of taken names, so an item never reuses a family's
 * name. SplitLabel decides whether an item can join an earlier family, and MetricName builds the
 * name when it opens a new one.
 */
#include "admin/openmetrics.h"

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "admin/ansi_utf8.h"

namespace vorlyn::admin {
namespace {

// Lower-case letters and digits of the text, every other run of characters one "_"; "%"
// becomes "percent".
std::string NamePart(const std::string& ansi) {
  std::string out;
  bool gap = false;
  // The underscore is written only when another piece follows and something precedes it, so
  // separators at either end vanish: " Load (%)" becomes "load_percent".
  auto add = [&](const std::string& piece) {
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += piece;
  };
  for (char c : ansi) {
    if (c >= 'A' && c <= 'Z') {
      add(std::string(1, static_cast<char>(c - 'A' + 'a')));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      add(std::string(1, c));
    } else if (c == '%') {
      gap = true;
      add("percent");
      gap = true;
    } else {
      gap = true;
    }
  }
  return out;
}

// HELP text: backslash and line end escaped.
std::string HelpText(const std::string& ansi) {
  std::string out;
  for (char c : AnsiToUtf8(ansi)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A label value: backslash, double quote and line end escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : AnsiToUtf8(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct LabelledItem {
  std::string base;   // the label without its " {key=value}" end
  std::string key;    // empty: the item has no sample label
  std::string value;
};

}  // namespace

std::string MetricName(const std::string& category, const std::string& label) {
  std::string name = NamePart(category);
  // A category with no letters or digits leaves just "vorlyn", so a name is never empty.
  if (!name.starts_with("vorlyn")) name = name.empty() ? "vorlyn" : "vorlyn_" + name;
  const std::string rest = NamePart(label);
  if (!rest.empty()) name += "_" + rest;
  // "_total" belongs to a counter's sample only; a label ending in "total" keeps its word.
  if (name.ends_with("_total")) name += "_value";
  return name;
}

namespace {

// "zone healthy {zone=a.test}" splits into base "zone healthy", key "zone" and value "a.test".
// When the ending does not fit the form, the whole label stays the base and the key is empty.
LabelledItem SplitLabel(const std::string& label) {
  LabelledItem out{label, {}, {}};
  const size_t open = label.rfind(" {");
  if (open == std::string::npos || !label.ends_with("}")) return out;
  // The 3 characters taken off are the space and opening brace before the text and the closing
  // brace after it.
  const std::string inside = label.substr(open + 2, label.size() - open - 3);
  const size_t eq = inside.find('=');
  if (eq == std::string::npos || eq == 0) return out;
  const std::string key = NamePart(inside.substr(0, eq));
  // A key that NamePart would change, such as "Zone" or "a-b", is not accepted, so it is never
  // silently renamed.
  if (key.empty() || key != inside.substr(0, eq)) return out;
  out.base = label.substr(0, open);
  out.key = key;
  out.value = inside.substr(eq + 1);
  return out;
}

}  // namespace

std::string OpenMetricsText(const std::vector<hostkit::StatisticsStore::ItemValue>& items,
                            const std::vector<MetricFamily>& families) {
  std::set<std::tuple<std::string, std::string, int32_t>> seen_items;
  // Every name a family uses, its samples' names included.
  std::set<std::string> taken;
  std::string text;
  for (const MetricFamily& family : families) {
    // A family with no samples is skipped, and so is one whose name an earlier family has
    // reserved.
    if (family.samples.empty() || taken.contains(family.name)) continue;
    taken.insert(family.name);
    if (family.counter) {
      taken.insert(family.name + "_total");
      taken.insert(family.name + "_created");
    }
    text += "# TYPE " + family.name + (family.counter ? " counter\n" : " gauge\n");
    text += "# HELP " + family.name + " " + HelpText(family.help) + "\n";
    for (const auto& [labels, value] : family.samples) {
      // A counter's samples carry "_total", while its TYPE and HELP lines use the bare name.
      text += family.name + (family.counter ? "_total" : "");
      if (!labels.empty()) {
        text += "{";
        for (size_t i = 0; i < labels.size(); ++i) {
          if (i) text += ",";
          text += labels[i].first + "=\"" + LabelValue(labels[i].second) + "\"";
        }
        text += "}";
      }
      text += " " + std::to_string(value) + "\n";
    }
  }
  struct ItemFamily {
    std::string head;  // TYPE and HELP lines
    std::string samples;
  };
  std::vector<ItemFamily> item_families;
  // Labelled families by category, base label and kind: where their next samples go.
  std::map<std::tuple<std::string, std::string, bool>, std::pair<size_t, std::string>> labelled;
  for (const hostkit::StatisticsStore::ItemValue& item : items) {
    if (!seen_items.emplace(item.category, item.label, item.id).second) continue;
    // The kind is part of the lookup key below, so a count that has gone negative opens a separate
    // gauge family instead of mixing with counters.
    const bool counter = item.kind == hostkit::StatisticsStore::kKindCount && item.value >= 0;
    const LabelledItem split = SplitLabel(item.label);
    std::string labels;
    if (!split.key.empty()) labels = "{" + split.key + "=\"" + LabelValue(split.value) + "\"}";
    const auto key = std::make_tuple(item.category, split.base, counter);
    if (!split.key.empty()) {
      // A later sample reuses the stored family name and needs no new TYPE or HELP lines.
      if (const auto it = labelled.find(key); it != labelled.end()) {
        item_families[it->second.first].samples += it->second.second +
                                                   (counter ? "_total" : "") + labels + " " +
                                                   std::to_string(item.value) + "\n";
        continue;
      }
    }
    std::string name = MetricName(item.category, split.base);
    // A name is free only if its "_total" form is unused as well; a counter also needs "_created"
    // to be unused.
    const auto free = [&](const std::string& n) {
      return !taken.contains(n) && !taken.contains(n + "_total") &&
             !(counter && taken.contains(n + "_created"));
    };
    // The sign of the id is dropped because "-" is not allowed in a metric name: id -7 appends
    // "_7".
    if (!free(name)) name += "_" + std::to_string(item.id < 0 ? -item.id : item.id);
    // Suffixes pile up until the name is free: first "_2", then "_2_3".
    for (int n = 2; !free(name); ++n) name += "_" + std::to_string(n);
    taken.insert(name);
    if (counter) taken.insert(name + "_total");
    ItemFamily family;
    family.head = "# TYPE " + name + (counter ? " counter\n" : " gauge\n");
    family.head += "# HELP " + name + " " + HelpText(split.base) + "\n";
    family.samples = name + (counter ? "_total" : "") + labels + " " +
                     std::to_string(item.value) + "\n";
    // The index is taken before the push, so it is the position the family is about to get; an
    // index also stays valid when the vector grows. Items without a sample label are not entered,
    // so labelled items never join their families.
    if (!split.key.empty()) labelled[key] = {item_families.size(), name};
    item_families.push_back(std::move(family));
  }
  for (const ItemFamily& f : item_families) text += f.head + f.samples;
  text += "# EOF\n";
  return text;
}

}  // namespace vorlyn::admin
