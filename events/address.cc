#include "events/address.h"

#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {
namespace {

constexpr char16_t kBlank = u' ';

// The path part of a command line: after the first ':', or all of it without one.
std::u16string_view PathPart(std::u16string_view text, bool is_command) {
  if (!is_command) return text;
  size_t colon = text.find(u':');
  return colon == std::u16string_view::npos ? text : text.substr(colon + 1);
}

bool Holds(std::u16string_view text, std::u16string_view what) {
  return text.find(what) != std::u16string_view::npos;
}

}  // namespace

PathClass ClassifyPath(std::u16string_view text, bool is_command) {
  PathClass result = PathClass::kAcceptable;
  // "MAIL From:" in mixed case: the last three letters of the verb's second word. A line too
  // short to hold them is simply not tested.
  if (is_command && text.size() >= 9 && text.substr(6, 3) == u"rom") {
    result = PathClass::kSuspicious;
  }
  std::u16string_view path = PathPart(text, is_command);
  if (path.size() < 2) return PathClass::kBad;
  if (path[0] == kBlank) return PathClass::kBad;
  if (path == u"<>" || path.size() == 2) return result;
  if (path[0] == u'<') {
    if (!Holds(path, u">")) return PathClass::kBad;
    if (path[1] == u'.' || path[1] == u':') return PathClass::kBad;
    // A quoted local part may legally hold anything; it is not examined further.
    if (Holds(path, u"\"")) return result;
    if (Holds(path, u"..")) return PathClass::kBad;
    return result;
  }
  return Holds(path, std::u16string_view(&kBlank, 1)) ? PathClass::kBad : PathClass::kSuspicious;
}

bool IsAcceptableAddress(std::u16string_view text) {
  return ClassifyPath(text, false) != PathClass::kBad;
}

std::u16string ExtractPath(std::u16string_view text, bool is_command) {
  std::u16string_view path = PathPart(text, is_command);
  size_t close = path.find(u'>');
  if (close == std::u16string_view::npos) return std::u16string();
  return std::u16string(path.substr(0, close + 1));
}

bool HasNullPath(std::u16string_view text) { return Holds(text, u"<>"); }

std::u16string LocalPartUpper(std::u16string_view address) {
  return support::UpperCaseStr(support::StrBefore(address, u"@"));
}

std::u16string DomainOf(std::u16string_view address) {
  return support::StrBefore(support::StrAfter(address, u"@"), u">");
}

bool SameLocalPart(std::u16string_view a, std::u16string_view b) {
  return LocalPartUpper(a) == LocalPartUpper(b);
}

std::u16string ExtractSenderDescription(std::u16string_view value) {
  std::u16string trimmed = support::TrimStr(value);
  std::u16string_view v = trimmed;
  std::u16string_view description;
  if (size_t quote = v.find(u'"'); quote != std::u16string_view::npos) {
    std::u16string_view rest = v.substr(quote + 1);
    description = rest.substr(0, rest.find(u'"'));
  } else if (size_t angle = v.find(u'<'); angle != std::u16string_view::npos) {
    description = v.substr(0, angle);
  } else if (size_t paren = v.find(u'('); paren != std::u16string_view::npos) {
    std::u16string_view rest = v.substr(paren + 1);
    description = rest.substr(0, rest.find(u')'));
  }
  return support::TrimStr(description);
}

bool CheckSenderDescription(std::u16string& description) {
  if (description.empty()) {
    description = u"Missing sender description, tagging message.";
    return true;
  }
  // One word: the trigger is set without a log line.
  if (description.find(kBlank) == std::u16string::npos) {
    description.clear();
    return true;
  }
  std::u16string upper = support::UpperCaseStr(description);
  if (upper == description) {
    description = u"Sender description all caps, tagging message.";
    return true;
  }
  std::u16string_view u = upper;
  if (u.starts_with(u"MRS.") || u.starts_with(u"MR.") || u.starts_with(u"DR.")) {
    description.clear();
    return true;
  }
  return false;
}

}  // namespace vorlyn::events
