// Text operations on SMTP paths, addresses and the sender description of a From: header.
// Addresses are handled as text, never parsed; odd input yields a classification or an empty
// text. Each operation takes UTF-16 text or ANSI text (the host's own form); both give the
// same answer, and the ANSI form of plain ASCII text needs no code-page conversion. Pure
// functions; safe from any thread.
#ifndef VORLYN_EVENTS_ADDRESS_H_
#define VORLYN_EVENTS_ADDRESS_H_

#include <string>
#include <string_view>

namespace vorlyn::events {

// The numbers are part of the contract with the stage rules.
enum class PathClass { kAcceptable = 0, kSuspicious = 1, kBad = 2 };

// text is a whole MAIL FROM command line (is_command) or a bare address, angle brackets kept.
PathClass ClassifyPath(std::u16string_view text, bool is_command);
PathClass ClassifyPath(std::string_view text, bool is_command);
// A recipient is worth verifying unless its path classifies as kBad.
bool IsAcceptableAddress(std::u16string_view text);
bool IsAcceptableAddress(std::string_view text);
// The path up to and including the first '>'; empty when there is none.
std::u16string ExtractPath(std::u16string_view text, bool is_command);
std::string ExtractPath(std::string_view text, bool is_command);
// True for the null sender: the text contains "<>".
bool HasNullPath(std::u16string_view text);
bool HasNullPath(std::string_view text);
// The text before the first '@', upper-cased; a leading '<' stays.
std::u16string LocalPartUpper(std::u16string_view address);
// The text after the first '@', cut before the first '>'; case kept.
std::u16string DomainOf(std::u16string_view address);
bool SameLocalPart(std::u16string_view a, std::u16string_view b);
bool SameLocalPart(std::string_view a, std::string_view b);
// The display name of a From: header value, trimmed; empty when the value has none.
std::u16string ExtractSenderDescription(std::u16string_view value);
std::string ExtractSenderDescription(std::string_view value);
// True when the description is suspicious. Then description becomes the log text to write,
// or the empty text when nothing is to be logged; on false it is left as it was.
bool CheckSenderDescription(std::u16string& description);
bool CheckSenderDescription(std::string& description);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_ADDRESS_H_
