// What the milter asks of the mail server when a connection opens (milter protocol 6): the
// actions it may take, the protocol steps it drops or takes without a reply, and the macros
// it wants at each stage. Pure; safe from any thread.
#ifndef VORLYN_MILTER_NEGOTIATION_H_
#define VORLYN_MILTER_NEGOTIATION_H_

namespace vorlyn::milter {

struct Negotiated {
  unsigned long actions = 0;
  unsigned long steps = 0;
  bool header_no_reply = false;  // header callbacks answer nothing on the wire
  bool rejected_recipients = false;  // refused recipients are reported too
};

// From what the mail server offers: add and change header lines, and name the macros; no body,
// no unknown commands, no end-of-header; no reply to header lines; refused recipients too.
Negotiated Negotiate(unsigned long offered_actions, unsigned long offered_steps);

// The macros asked for, per stage (for smfi_setsymlist).
struct MacroList {
  int stage;
  const char* names;
};
extern const MacroList kMacroLists[4];

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_NEGOTIATION_H_
