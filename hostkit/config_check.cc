#include "hostkit/config_check.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "platform/files.h"

namespace vorlyn::hostkit {
namespace {

bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool KeyKnown(const std::vector<std::string>& keys, const std::string& key) {
  if (keys.empty()) return true;
  for (const std::string& k : keys) {
    if (!k.empty() && k.back() == '*') {
      const std::string prefix = k.substr(0, k.size() - 1);
      if (key.size() > prefix.size() && StartsWith(key, prefix)) return true;
    } else if (Same(k, key)) {
      return true;
    }
  }
  return false;
}

void MergeKeys(std::vector<std::string>* into, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (std::none_of(into->begin(), into->end(), [&](const std::string& k) { return Same(k, key); })) {
      into->push_back(key);
    }
  }
}

}  // namespace

SettingsCatalog::File& SettingsCatalog::FileNamed(const std::string& name) {
  for (File& f : files_) {
    if (f.name == name) return f;
  }
  File file;
  file.name = name;
  files_.push_back(std::move(file));
  return files_.back();
}

void SettingsCatalog::AddFile(const std::string& file, char separator, bool required) {
  File& f = FileNamed(file);
  f.separator = separator;
  f.required = required;
}

void SettingsCatalog::AddSection(const std::string& file, const std::string& section,
                                 const std::vector<std::string>& keys) {
  File& f = FileNamed(file);
  for (Section& s : f.sections) {
    if (!s.family && Same(s.name, section)) {
      // One reader that takes any key makes the whole section free-form.
      if (s.keys.empty() || keys.empty()) {
        s.keys.clear();
      } else {
        MergeKeys(&s.keys, keys);
      }
      return;
    }
  }
  f.sections.push_back(Section{section, "", false, keys});
}

void SettingsCatalog::AddKeys(const std::vector<support::SettingKey>& keys) {
  for (const support::SettingKey& k : keys) {
    AddSection(std::string(k.file), std::string(k.section), {std::string(k.key)});
  }
}

std::vector<std::string> KeyNames(const std::vector<support::SettingKey>& keys) {
  std::vector<std::string> names;
  for (const support::SettingKey& k : keys) names.emplace_back(k.key);
  return names;
}

void SettingsCatalog::AddSectionFamily(const std::string& file, const std::string& prefix,
                                       const std::string& what,
                                       const std::vector<std::string>& keys) {
  FileNamed(file).sections.push_back(Section{prefix, what, true, keys});
}

void SettingsCatalog::AddValueCheck(const std::string& file, ValueCheck check) {
  FileNamed(file).checks.push_back(std::move(check));
}

void SettingsCatalog::CheckFile(const File& file, CheckReport* report) const {
  const std::string& name = file.name;
  if (!platform::FileExists(name)) {
    if (file.required) {
      report->problems.push_back(name + ": missing");
    } else {
      report->notes.push_back(name + ": not present; its defaults hold");
    }
  }
  support::IniList ini;
  support::LoadIniFile(name, ini, file.separator);
  std::set<std::string> reported_sections;
  std::set<std::string> families_named;
  for (const support::IniEntry& entry : ini) {
    const Section* match = nullptr;
    for (const Section& s : file.sections) {
      if (s.family ? StartsWith(entry.Section, s.name) : Same(s.name, entry.Section)) {
        match = &s;
        break;
      }
    }
    if (!match) {
      if (reported_sections.insert(entry.Section).second) {
        report->problems.push_back(name + ": [" + entry.Section + "]: unknown section");
      }
      continue;
    }
    if (match->family && families_named.insert(entry.Section).second) {
      report->notes.push_back(name + ": [" + entry.Section + "]: " + match->what + " section");
    }
    if (!KeyKnown(match->keys, entry.Key)) {
      report->problems.push_back(name + ": [" + entry.Section + "] " + entry.Key +
                                 ": unknown key");
    }
  }
  for (const ValueCheck& check : file.checks) {
    std::vector<std::string> lines;
    check(ini, &lines);
    for (std::string& line : lines) report->problems.push_back(name + ": " + line);
  }
}

CheckReport SettingsCatalog::Check() const {
  CheckReport report;
  for (const File& file : files_) CheckFile(file, &report);
  return report;
}

std::vector<std::string> ReportLines(const CheckReport& report) {
  std::vector<std::string> lines;
  for (const std::string& p : report.problems) lines.push_back("problem: " + p);
  for (const std::string& n : report.notes) lines.push_back("note: " + n);
  return lines;
}

}  // namespace vorlyn::hostkit
