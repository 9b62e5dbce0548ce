/*
 * Checks WithEnhancedCode from the outside, with tables of a reply, the command it answers and the
 * exact text wanted. The cases cover the per-command columns, the default column, the fallback for
 * codes without a row, and lines that must come back unchanged. Two further tests look at replies
 * of several lines and at the length limit. A change to the code table shows up here as a changed
 * want string.
 */
#include "smtpd/enhanced_code.h"

#include <gtest/gtest.h>

#include <string>

#include "hostkit/reply_text.h"

namespace vorlyn::smtpd {
namespace {

// The same reply code appears under several commands to pin down the columns: 250 gives 2.1.5 for
// RCPT, 2.1.0 for MAIL and 2.0.0 for DATA, and 501 gives 5.1.3, 5.5.4 and 5.7.0 for RCPT, MAIL and
// AUTH. The 354 and 334 lines must not change, because 3xx replies have no enhanced code.
TEST(EnhancedCodeTest, TheServersOwnReplies) {
  struct Case {
    ReplyTo to;
    const char* reply;
    const char* want;
  } cases[] = {
      {ReplyTo::kRcpt, "550 No such user here", "550 5.1.1 No such user here"},
      {ReplyTo::kRcpt, "554 Relay access denied", "554 5.7.1 Relay access denied"},
      {ReplyTo::kRcpt, "452 Too many recipients", "452 4.5.3 Too many recipients"},
      {ReplyTo::kRcpt, "250 OK", "250 2.1.5 OK"},
      {ReplyTo::kRcpt, "501 Bad address syntax", "501 5.1.3 Bad address syntax"},
      {ReplyTo::kMail, "250 OK", "250 2.1.0 OK"},
      {ReplyTo::kMail, "501 Bad SIZE parameter", "501 5.5.4 Bad SIZE parameter"},
      {ReplyTo::kMail, "552 Message size exceeds fixed maximum message size",
       "552 5.3.4 Message size exceeds fixed maximum message size"},
      {ReplyTo::kMail, "452 Insufficient storage", "452 4.3.1 Insufficient storage"},
      {ReplyTo::kData, "250 OK: queued as 1.1", "250 2.0.0 OK: queued as 1.1"},
      {ReplyTo::kData, "451 Local error in processing, message not accepted",
       "451 4.3.0 Local error in processing, message not accepted"},
      {ReplyTo::kData, "354 End data with <CR><LF>.<CR><LF>", "354 End data with <CR><LF>.<CR><LF>"},
      {ReplyTo::kAuth, "235 Authentication successful", "235 2.7.0 Authentication successful"},
      {ReplyTo::kAuth, "535 Authentication credentials invalid",
       "535 5.7.8 Authentication credentials invalid"},
      {ReplyTo::kAuth, "501 Authentication cancelled", "501 5.7.0 Authentication cancelled"},
      {ReplyTo::kAuth, "334 VXNlcm5hbWU6", "334 VXNlcm5hbWU6"},
      {ReplyTo::kOther, "500 Command not recognized", "500 5.5.2 Command not recognized"},
      {ReplyTo::kOther, "503 Need MAIL command first", "503 5.5.1 Need MAIL command first"},
      {ReplyTo::kOther, "221 mx Closing connection", "221 2.0.0 mx Closing connection"},
      {ReplyTo::kOther, "421 mx Timeout, closing connection",
       "421 4.3.0 mx Timeout, closing connection"},
      {ReplyTo::kOther, "252 Cannot VRFY user", "252 2.0.0 Cannot VRFY user"},
      // The banner and replies to HELO and EHLO carry none.
      {ReplyTo::kGreeting, "220 mx ESMTP ready", "220 mx ESMTP ready"},
      {ReplyTo::kGreeting, "250-mx Hello\r\n250-PIPELINING\r\n250 ENHANCEDSTATUSCODES",
       "250-mx Hello\r\n250-PIPELINING\r\n250 ENHANCEDSTATUSCODES"},
      {ReplyTo::kGreeting, "501 Closing connection", "501 Closing connection"},
  };
  // The reply is printed on failure, since the whole table shares this one line.
  for (const Case& c : cases) EXPECT_EQ(WithEnhancedCode(c.reply, c.to), c.want) << c.reply;
}

// Here the wording comes from a plug-in, so the text after the code must survive exactly, whatever
// it says. The cases also cover a code already present, with the right class or a wrong one, and
// codes such as 556 and 459 that the table does not list.
TEST(EnhancedCodeTest, PlugInRepliesKeepTheirText) {
  struct Case {
    ReplyTo to;
    const char* reply;
    const char* want;
  } cases[] = {
      {ReplyTo::kRcpt, "550 User <x@d.test> not known at this site.",
       "550 5.1.1 User <x@d.test> not known at this site."},
      {ReplyTo::kRcpt, "551 Rejected, blocked by zen", "551 5.7.1 Rejected, blocked by zen"},
      {ReplyTo::kMail, "554 Sender address error, terminating connection.",
       "554 5.7.1 Sender address error, terminating connection."},
      {ReplyTo::kData, "554 Site policy failure, terminating connection.",
       "554 5.7.1 Site policy failure, terminating connection."},
      {ReplyTo::kMail, "550 Sender refused", "550 5.7.1 Sender refused"},
      // A code the handler gave stays; one of the wrong class gets the reply's class.
      {ReplyTo::kRcpt, "550 5.7.1 Go away", "550 5.7.1 Go away"},
      {ReplyTo::kRcpt, "550 4.2.2 Full", "550 5.2.2 Full"},
      {ReplyTo::kRcpt, "450 4.7.1 Later", "450 4.7.1 Later"},
      // Codes without a row of their own take the class's.
      {ReplyTo::kRcpt, "556 Domain does not accept mail", "556 5.0.0 Domain does not accept mail"},
      {ReplyTo::kOther, "459 x", "459 4.0.0 x"},
      {ReplyTo::kOther, "550", "550 5.7.1"},
      // Not a reply code: left alone.
      {ReplyTo::kOther, "5x0 odd", "5x0 odd"},
      {ReplyTo::kOther, "5500 odd", "5500 odd"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithEnhancedCode(c.reply, c.to), c.want) << c.reply;
}

// Each line is judged alone: the first and last get 5.1.1 inserted, while the middle one already
// has it and must not get a second. The hyphens of the first two lines have to stay, or a client
// would take the reply as finished too early.
TEST(EnhancedCodeTest, EveryLineOfAMultiLineReply) {
  EXPECT_EQ(WithEnhancedCode("550-first\r\n550-5.1.1 second\r\n550 last", ReplyTo::kRcpt),
            "550-5.1.1 first\r\n550-5.1.1 second\r\n550 5.1.1 last");
}

TEST(EnhancedCodeTest, ALongReplyStaysWithinTheLineLimit) {
  // The four characters "554 " and the filler make exactly kMaxReplyLength, so inserting the six
  // characters "5.7.1 " must go over the limit.
  const std::string reply = "554 " + std::string(hostkit::kMaxReplyLength - 4, 'x');
  const std::string got = WithEnhancedCode(reply, ReplyTo::kData);
  // The size must equal the limit, not merely stay under it: only the six surplus filler
  // characters may go.
  EXPECT_EQ(got.size(), hostkit::kMaxReplyLength);
  // The first ten characters show that the cut came off the end and left both codes whole.
  EXPECT_EQ(got.substr(0, 10), "554 5.7.1 ");
}

}  // namespace
}  // namespace vorlyn::smtpd
