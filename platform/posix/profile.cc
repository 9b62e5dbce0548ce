/*
 * Reads and changes keys in INI-style text files. Both public functions load the whole file, split
 * it into lines that still point into the loaded text, and walk them to find the section and then
 * the key. Writing copies the text of the other lines through unchanged and replaces the file in
 * one step.
 */
#include "platform/profile.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vorlyn::platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Lengths are compared first, so strncasecmp, which needs no terminator within that count, stays
// inside both views.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Both views point into the string that was split, which must outlive the line and stay
// unmodified.
struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" for the last line
};

std::vector<Line> SplitLines(std::string_view contents) {
  std::vector<Line> lines;
  while (!contents.empty()) {
    size_t nl = contents.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({contents, {}});
      break;
    }
    // For "a=1\r\n" nl is 4 and text_end is 3, so the text is "a=1" and the end is both remaining
    // bytes.
    size_t text_end = nl > 0 && contents[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({contents.substr(0, text_end), contents.substr(text_end, nl + 1 - text_end)});
    contents.remove_prefix(nl + 1);
  }
  return lines;
}

// The name of a section line "[name]", or false for any other line.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  // With no closing bracket the rest of the line is the name.
  size_t close = line.find(']');
  *name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
  return true;
}

// The key of a "key=value" line, or false.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return false;
  // The first '=' splits, so "a=b=c" gives key "a" and value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

}  // namespace

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback,
                              size_t max_chars) {
  std::string contents;
  std::string result = fallback;
  if (ReadWholeFile(path, &contents)) {
    bool in_section = false;
    for (const Line& line : SplitLines(contents)) {
      std::string_view name, k, v;
      if (SectionName(line.text, &name)) {
        in_section = SameName(name, section);
      } else if (in_section && KeyOf(line.text, &k, &v) && SameName(k, key)) {
        // Strips one matching pair of quotes, which lets a value keep outer blanks that Trim would
        // remove. The size test keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
          v = v.substr(1, v.size() - 2);
        }
        result = std::string(v);
        break;
      }
    }
  }
  // The limit applies to the fallback as well.
  if (result.size() > max_chars) result.resize(max_chars);
  return result;
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::string contents;
  ReadWholeFile(path, &contents);  // a missing file is created
  std::vector<Line> lines = SplitLines(contents);
  std::string eol = contents.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string new_line = key + "=" + value;

  // Find the section, its last key line and the key's own line.
  size_t section_at = lines.size(), last_in_section = lines.size(), key_at = lines.size();
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionName(lines[i].text, &name)) {
      if (in_section) break;
      in_section = SameName(name, section);
      if (in_section) section_at = last_in_section = i;
    } else if (in_section) {
      // Blank lines do not move this mark: in "[A]", "x=1", "", "[B]" it stops at index 1 for A,
      // so a new key goes after "x=1" and ahead of the blank line.
      if (!Trim(lines[i].text).empty()) last_in_section = i;
      if (KeyOf(lines[i].text, &k, &v) && SameName(k, key)) {
        key_at = i;
        break;
      }
    }
  }

  // An index equal to lines.size() means "not found", so this is the case of a known section that
  // lacks the key.
  const bool add_key_in_section = section_at != lines.size() && key_at == lines.size();
  std::string out;
  // The 8 covers two brackets and up to three added line ends of two bytes.
  out.reserve(contents.size() + new_line.size() + section.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    out.append(i == key_at ? std::string_view(new_line) : lines[i].text);
    // A last line without a line end needs one if anything will follow it; otherwise it stays
    // without.
    const bool more = i + 1 < lines.size() || (add_key_in_section && i == last_in_section) ||
                      section_at == lines.size();
    out.append(lines[i].end.empty() && more ? std::string_view(eol) : lines[i].end);
    if (add_key_in_section && i == last_in_section) out.append(new_line).append(eol);
  }
  if (section_at == lines.size()) out.append("[" + section + "]" + eol + new_line + eol);
  return WriteFileAtomically(path, out);
}

}  // namespace vorlyn::platform
