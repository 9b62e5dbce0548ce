/*
 * Parses a list of IPv4 patterns and tests blocklist records against them. Parse reads each
 * pattern octet by octet through ReadOctetSet into sets of allowed values, and Matches looks up
 * the four octets of a record in those sets. In 127.0.0.[2;4..7] the last set holds 2, 4, 5, 6 and
 * 7.
 */
#include "addons/dravix/code_filter.h"

namespace vorlyn::dravix {
namespace {

// A decimal number from 0 to 255 at text[*pos], one to three digits.
bool ReadOctet(std::string_view text, size_t* pos, int* value) {
  size_t digits = 0;
  int n = 0;
  // Reading a fourth digit lets 1234 be refused as too long instead of being taken as 123 with a 4
  // left over; it also keeps n below 10000.
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9' && digits < 4) {
    n = n * 10 + (text[*pos] - '0');
    ++*pos;
    ++digits;
  }
  if (digits == 0 || digits > 3 || n > 255) return false;
  *value = n;
  return true;
}

// One octet of a pattern at text[*pos]: a number or a bracketed set.
bool ReadOctetSet(std::string_view text, size_t* pos, std::bitset<256>* set, std::string* error) {
  int value = 0;
  if (*pos < text.size() && text[*pos] != '[') {
    if (!ReadOctet(text, pos, &value)) {
      *error = "an octet is not a number from 0 to 255";
      return false;
    }
    set->set(static_cast<size_t>(value));
    return true;
  }
  if (*pos >= text.size()) {
    *error = "an octet is missing";
    return false;
  }
  ++*pos;  // '['
  while (true) {
    int low = 0;
    if (!ReadOctet(text, pos, &low)) {
      *error = "a set holds something other than numbers from 0 to 255 and ranges";
      return false;
    }
    int high = low;
    // Two dots mark a range inside a set; a single dot is left for the checks below, which refuse
    // it.
    if (text.substr(*pos, 2) == "..") {
      *pos += 2;
      if (!ReadOctet(text, pos, &high) || high < low) {
        *error = "a range is not low..high with numbers from 0 to 255";
        return false;
      }
    }
    for (int v = low; v <= high; ++v) set->set(static_cast<size_t>(v));
    if (*pos < text.size() && text[*pos] == ';') {
      ++*pos;
      continue;
    }
    if (*pos < text.size() && text[*pos] == ']') {
      ++*pos;
      return true;
    }
    *error = "a set is not closed with ]";
    return false;
  }
}

}  // namespace

std::optional<CodeFilter> CodeFilter::Parse(std::string_view text, std::string* error) {
  CodeFilter filter;
  size_t pos = 0;
  const auto skip_separators = [&] {
    while (pos < text.size() && (text[pos] == ',' || text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  skip_separators();
  while (pos < text.size()) {
    Pattern pattern;
    for (size_t octet = 0; octet < pattern.size(); ++octet) {
      if (octet > 0) {
        if (pos >= text.size() || text[pos] != '.') {
          *error = "a pattern does not have four octets";
          return std::nullopt;
        }
        ++pos;
      }
      if (!ReadOctetSet(text, &pos, &pattern[octet], error)) return std::nullopt;
    }
    // Catches text stuck to a complete pattern, such as a fifth octet in 127.0.0.2.5.
    if (pos < text.size() && text[pos] != ',' && text[pos] != ' ' && text[pos] != '\t') {
      *error = "a pattern does not have four octets";
      return std::nullopt;
    }
    // One malformed pattern discards the whole filter, so a caller never gets part of a list.
    filter.patterns_.push_back(pattern);
    skip_separators();
  }
  return filter;
}

bool CodeFilter::Matches(uint32_t record) const {
  if (record >> 24 != 127 || record >> 8 == 0x7FFFFF) return false;
  // Text that is empty or only separators parses to no patterns, which accepts every remaining
  // record.
  if (patterns_.empty()) return true;
  for (const Pattern& p : patterns_) {
    if (p[0].test(record >> 24) && p[1].test(record >> 16 & 0xFF) &&
        p[2].test(record >> 8 & 0xFF) && p[3].test(record & 0xFF)) {
      return true;
    }
  }
  return false;
}

}  // namespace vorlyn::dravix
