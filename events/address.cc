#include "events/address.h"

#include <algorithm>
#include <type_traits>

#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {
namespace {

// The rules below look only at ASCII characters, so one template serves the UTF-16 text and
// plain ASCII text in the ANSI code page. ANSI text with other bytes is widened first and
// takes the UTF-16 path, so both forms give the same answer for every text.
template <class Char>
using View = std::basic_string_view<Char>;

// The path part of a command line: after the first ':', or all of it without one.
template <class Char>
View<Char> PathPart(View<Char> text, bool is_command) {
  if (!is_command) return text;
  size_t colon = text.find(Char{':'});
  return colon == View<Char>::npos ? text : text.substr(colon + 1);
}

// Whether text holds what (ASCII).
template <class Char>
bool Holds(View<Char> text, std::string_view what) {
  if constexpr (std::is_same_v<Char, char>) {
    return text.find(what) != View<Char>::npos;
  } else {
    return std::search(text.begin(), text.end(), what.begin(), what.end(),
                       [](Char a, char b) { return a == static_cast<Char>(b); }) != text.end();
  }
}

template <class Char>
bool Equals(View<Char> text, std::string_view what) {
  return text.size() == what.size() && Holds(text, what);
}

template <class Char>
PathClass Classify(View<Char> text, bool is_command) {
  PathClass result = PathClass::kAcceptable;
  // "MAIL From:" in mixed case: the last three letters of the verb's second word. A line too
  // short to hold them is simply not tested.
  if (is_command && text.size() >= 9 && Equals(text.substr(6, 3), "rom")) {
    result = PathClass::kSuspicious;
  }
  View<Char> path = PathPart(text, is_command);
  if (path.size() < 2) return PathClass::kBad;
  if (path[0] == Char{' '}) return PathClass::kBad;
  if (path.size() == 2) return result;  // "<>" among them
  if (path[0] == Char{'<'}) {
    if (!Holds(path, ">")) return PathClass::kBad;
    if (path[1] == Char{'.'} || path[1] == Char{':'}) return PathClass::kBad;
    // A quoted local part may legally hold anything; it is not examined further.
    if (Holds(path, "\"")) return result;
    if (Holds(path, "..")) return PathClass::kBad;
    return result;
  }
  return Holds(path, " ") ? PathClass::kBad : PathClass::kSuspicious;
}

template <class Char>
View<Char> PathOf(View<Char> text, bool is_command) {
  View<Char> path = PathPart(text, is_command);
  size_t close = path.find(Char{'>'});
  return close == View<Char>::npos ? View<Char>() : path.substr(0, close + 1);
}

template <class Char>
View<Char> LocalPartOf(View<Char> address) {
  return address.substr(0, address.find(Char{'@'}));
}

// Without leading and trailing characters of code 32 or less.
template <class Char>
View<Char> Trimmed(View<Char> text) {
  auto blank = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) <= 32; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

template <class Char>
View<Char> SenderDescription(View<Char> value) {
  const View<Char> v = Trimmed(value);
  View<Char> description;
  if (size_t quote = v.find(Char{'"'}); quote != View<Char>::npos) {
    View<Char> rest = v.substr(quote + 1);
    description = rest.substr(0, rest.find(Char{'"'}));
  } else if (size_t angle = v.find(Char{'<'}); angle != View<Char>::npos) {
    description = v.substr(0, angle);
  } else if (size_t paren = v.find(Char{'('}); paren != View<Char>::npos) {
    View<Char> rest = v.substr(paren + 1);
    description = rest.substr(0, rest.find(Char{')'}));
  }
  return Trimmed(description);
}

}  // namespace

PathClass ClassifyPath(std::u16string_view text, bool is_command) {
  return Classify(text, is_command);
}

PathClass ClassifyPath(std::string_view text, bool is_command) {
  if (!support::IsAscii(text)) return ClassifyPath(support::Widen(text), is_command);
  return Classify(text, is_command);
}

bool IsAcceptableAddress(std::u16string_view text) {
  return ClassifyPath(text, false) != PathClass::kBad;
}

bool IsAcceptableAddress(std::string_view text) {
  return ClassifyPath(text, false) != PathClass::kBad;
}

std::u16string ExtractPath(std::u16string_view text, bool is_command) {
  return std::u16string(PathOf(text, is_command));
}

std::string ExtractPath(std::string_view text, bool is_command) {
  if (!support::IsAscii(text)) {
    return support::Narrow(ExtractPath(support::Widen(text), is_command));
  }
  return std::string(PathOf(text, is_command));
}

bool HasNullPath(std::u16string_view text) { return Holds(text, "<>"); }

bool HasNullPath(std::string_view text) {
  if (!support::IsAscii(text)) return HasNullPath(support::Widen(text));
  return Holds(text, "<>");
}

std::u16string LocalPartUpper(std::u16string_view address) {
  return support::UpperCaseStr(support::StrBefore(address, u"@"));
}

std::u16string DomainOf(std::u16string_view address) {
  return support::StrBefore(support::StrAfter(address, u"@"), u">");
}

bool SameLocalPart(std::u16string_view a, std::u16string_view b) {
  return LocalPartUpper(a) == LocalPartUpper(b);
}

bool SameLocalPart(std::string_view a, std::string_view b) {
  if (!support::IsAscii(a) || !support::IsAscii(b)) {
    return SameLocalPart(support::Widen(a), support::Widen(b));
  }
  a = LocalPartOf(a);
  b = LocalPartOf(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto upper = [](char c) {
             return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
           };
           return upper(x) == upper(y);
         });
}

std::u16string ExtractSenderDescription(std::u16string_view value) {
  return std::u16string(SenderDescription(value));
}

std::string ExtractSenderDescription(std::string_view value) {
  if (!support::IsAscii(value)) {
    return support::Narrow(ExtractSenderDescription(support::Widen(value)));
  }
  return std::string(SenderDescription(value));
}

bool CheckSenderDescription(std::u16string& description) {
  if (description.empty()) {
    description = u"Missing sender description, tagging message.";
    return true;
  }
  // One word: the trigger is set without a log line.
  if (description.find(u' ') == std::u16string::npos) {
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

bool CheckSenderDescription(std::string& description) {
  if (!support::IsAscii(description)) {
    std::u16string wide = support::Widen(description);
    const bool suspicious = CheckSenderDescription(wide);
    if (suspicious) description = support::Narrow(wide);
    return suspicious;
  }
  if (description.empty()) {
    description = "Missing sender description, tagging message.";
    return true;
  }
  if (description.find(' ') == std::string::npos) {
    description.clear();
    return true;
  }
  // Plain ASCII is its own upper case when it has no letter a to z.
  if (std::none_of(description.begin(), description.end(),
                   [](char c) { return c >= 'a' && c <= 'z'; })) {
    description = "Sender description all caps, tagging message.";
    return true;
  }
  if (support::StartsWithUpper(description, "MRS.") ||
      support::StartsWithUpper(description, "MR.") ||
      support::StartsWithUpper(description, "DR.")) {
    description.clear();
    return true;
  }
  return false;
}

}  // namespace vorlyn::events
