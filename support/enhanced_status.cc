/*
 * Reads a code such as "5.1.1" off the front of a text by moving one position through class digit,
 * dot, number, dot, number. The first mismatch returns nothing, so a caller gets a whole code or
 * none.
 */
#include "support/enhanced_status.h"

namespace vorlyn::support {
namespace {

// One to three digits at *pos; advances past them.
bool Number(std::string_view text, size_t* pos, int* value) {
  size_t digits = 0;
  *value = 0;
  // Takes a fourth digit so that it can be refused below, yet stops there, so the value cannot
  // exceed 9999.
  while (*pos < text.size() && digits < 4 && text[*pos] >= '0' && text[*pos] <= '9') {
    *value = *value * 10 + (text[*pos] - '0');
    ++*pos;
    ++digits;
  }
  return digits >= 1 && digits <= 3;
}

}  // namespace

std::optional<EnhancedStatus> LeadingEnhancedStatus(std::string_view text) {
  // "2.0.0" is the shortest code; this also makes the fixed indexes below valid.
  if (text.size() < 5) return std::nullopt;
  if (text[0] != '2' && text[0] != '4' && text[0] != '5') return std::nullopt;
  if (text[1] != '.') return std::nullopt;
  EnhancedStatus status;
  status.class_digit = text[0] - '0';
  size_t pos = 2;
  if (!Number(text, &pos, &status.subject)) return std::nullopt;
  if (pos >= text.size() || text[pos] != '.') return std::nullopt;
  ++pos;
  if (!Number(text, &pos, &status.detail)) return std::nullopt;
  if (pos < text.size() && text[pos] != ' ') return std::nullopt;
  status.length = pos;
  return status;
}

}  // namespace vorlyn::support
