/*
 * Cleans header lines from handlers, keeps one per field name and joins them into one text. Add
 * trims and cuts the line, then overwrites the held line of that name or appends a new one.
 * FieldName judges new and held lines alike, so a line gets in only with a valid name.
 */
#include "hostkit/added_headers.h"

#include <algorithm>

namespace vorlyn::hostkit {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The field name, or "" when the line does not begin with one.
std::string_view FieldName(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::string_view();
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Blanks, controls and bytes from 127 up spoil a name; the unsigned cast keeps high bytes from
    // comparing as negative.
    if (c <= 32 || c >= 127) return std::string_view();
  }
  return line.substr(0, colon);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

}  // namespace

bool AddedHeaders::Add(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Cutting comes first, so a colon beyond the first 998 characters counts as missing.
  std::string clean(line.substr(0, kMaxLineLength));
  for (char& c : clean) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  const std::string_view name = FieldName(clean);
  if (name.empty()) return false;
  // Searching before the limit check lets a full list still take replacements.
  for (std::string& existing : lines_) {
    if (SameName(FieldName(existing), name)) {
      existing = std::move(clean);
      return true;
    }
  }
  if (lines_.size() >= kMaxLines) return false;
  lines_.push_back(std::move(clean));
  return true;
}

std::string AddedHeaders::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace vorlyn::hostkit
