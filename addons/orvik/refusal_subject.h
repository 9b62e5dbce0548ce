// What a refusal of RCPT TO is about: the mailbox, our greeting, or something the reply does
// not make clear (the client, the sender, the server's own state). Only a refusal about the
// mailbox may make a recipient invalid. Pure functions; safe from any thread.
#ifndef VORLYN_ADDONS_ORVIK_REFUSAL_SUBJECT_H_
#define VORLYN_ADDONS_ORVIK_REFUSAL_SUBJECT_H_

#include <string_view>

namespace vorlyn::orvik {

enum class RefusalSubject { kMailbox, kGreeting, kUnclear };

// Reads a 4xx or 5xx reply to "RCPT TO:<address>" (code, and the text of its lines after the
// code, joined by LF), in this order:
//   1. an enhanced code of subject 1 (addressing) or 2 (mailbox): the mailbox;
//   2. an enhanced code X.5.2 (syntax error: the RCPT line itself was sound, so a delayed
//      refusal of the greeting), or the word HELO or EHLO in the text: the greeting;
//   3. the text names the address: the mailbox (a relay or recipient policy refusal);
//   4. no enhanced code and a reply code that itself means the mailbox (450, 550 to 553):
//      the mailbox;
//   5. anything else: unclear.
// address is the address as sent, with or without its angle brackets.
RefusalSubject ReadRefusal(int code, std::string_view text, std::string_view address);

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_REFUSAL_SUBJECT_H_
