// The reply the milter gives the mail server for a handler's verdict: the handler's text
// from the record's Reply buffer cleaned to one printable line, split into the three pieces
// that a milter reply takes (code, enhanced code, text), with '%' doubled because the milter
// library reads the text as a format. Pure functions; safe from any thread.
#ifndef VORLYN_MILTER_MILTER_REPLY_H_
#define VORLYN_MILTER_MILTER_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::milter {

struct MilterReply {
  std::string code;   // "550"; "421" makes the mail server close the connection
  std::string xcode;  // "5.7.1"
  std::string text;   // for the milter library: no CR or LF, '%' doubled
  // The reply as the client sees it, for the logs ('%' single).
  std::string Line() const;
  bool temporary() const { return !code.empty() && code[0] == '4'; }
};

// The reply for a refusing verdict: -1 keeps the handler's code (fallback when it gave none,
// as "550 Sender refused"); -2 and -3 always get 421, which tells the mail server to close.
// default_xcode is used where the handler's text carries no enhanced code; its class follows
// the reply code.
MilterReply ReplyForVerdict(int32_t verdict, const char* buffer, size_t size,
                            std::string_view fallback, std::string_view default_xcode);

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_MILTER_REPLY_H_
