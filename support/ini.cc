/*
 * Turns the lines of an INI file into a flat list of entries, each with the name of its section,
 * and answers lookups by scanning that list. LoadIniFile owns the current section name and
 * ParseLine updates it, so a header holds until the next one.
 */
#include "support/ini.h"

#include "platform/files.h"
#include "support/text.h"

namespace vorlyn::support {
namespace {

std::string Cut(std::string text) {
  if (text.size() > kIniTextMax) text.resize(kIniTextMax);
  return text;
}

// Removes a comment introduced by marker; false when the whole line is a comment.
bool StripComment(std::string& line, char marker) {
  // There is no quoting: a marker inside a value cuts it too, so "x = 1#2" keeps "x = 1".
  size_t pos = line.find(marker);
  if (pos == 0) return false;
  if (pos != std::string::npos) line.resize(pos);
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return UpperCaseStr(Widen(a)) == UpperCaseStr(Widen(b));
}

void ParseLine(std::string_view raw, char separator, std::string& section, IniList& list) {
  std::string line = TrimStr(raw);
  if (line.empty()) return;
  // Handled before the line is cut, so a "]" beyond 128 characters still closes the header.
  // Without any "]" the section before stays in force.
  if (line[0] == '[') {
    size_t close = line.find(']');
    if (close != std::string::npos)
      section = Cut(TrimStr(std::string_view(line).substr(1, close - 1)));
    return;
  }
  // A separator beyond this point is not found, and the line is then dropped. With "key=" in
  // front, 124 characters remain for the value.
  if (line.size() > kIniTextMax) line.resize(kIniTextMax);
  if (!StripComment(line, '#') || !StripComment(line, ';')) return;
  IniEntry entry;
  entry.Section = section;
  // Such a separator was already stripped as a comment marker, so the rest of the line becomes the
  // key.
  if (separator == '#' || separator == ';') {
    entry.Key = Cut(line);
  } else {
    size_t pos = line.find(separator);
    if (pos == std::string::npos) return;
    entry.Key = Cut(TrimStr(std::string_view(line).substr(0, pos)));
    entry.Value = Cut(TrimStr(std::string_view(line).substr(pos + 1)));
  }
  list.push_back(std::move(entry));
}

}  // namespace

void LoadIniFile(const std::string& file_name, IniList& list, char separator) {
  std::string contents;
  if (!platform::ReadWholeFile(file_name, &contents)) return;
  std::string section;
  for (std::string_view line : SplitLines(contents)) ParseLine(line, separator, section, list);
}

std::string ReadIniValue(std::string_view section, std::string_view key, const IniList& list) {
  // A line "=5" is stored with an empty key but cannot be looked up. An empty section is allowed
  // and means the entries before the first header.
  if (list.empty() || key.empty()) return std::string();
  for (const IniEntry& entry : list) {
    if (SameName(entry.Key, key) && SameName(entry.Section, section)) return entry.Value;
  }
  return std::string();
}

std::string ReadSectionText(std::string_view section, const IniList& list, bool with_values) {
  std::string text;
  // Unlike in ReadIniValue, an empty section name yields nothing here.
  if (list.empty() || section.empty()) return text;
  for (const IniEntry& entry : list) {
    if (!SameName(entry.Section, section)) continue;
    text += entry.Key;
    if (with_values) {
      text += ' ';
      text += entry.Value;
    }
    text += "\r\n";
  }
  return text;
}

void FreeIniList(IniList& list) {
  list.clear();
  // clear() alone keeps the capacity; this asks for the memory to be released.
  list.shrink_to_fit();
}

}  // namespace vorlyn::support
