/*
 * Answers the mail server's offer by masking it with what the milter wants, so nothing is
 * requested that was not offered.
 */
#include "milter/negotiation.h"

#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>

namespace vorlyn::milter {

const MacroList kMacroLists[4] = {
    {SMFIM_CONNECT, "{daemon_port} {client_addr}"},
    {SMFIM_ENVFROM, "{auth_authen} {auth_type}"},
    {SMFIM_ENVRCPT, "{rcpt_mailer} {rcpt_host} {rcpt_addr}"},
    {SMFIM_EOM, "{msg_size} i"},
};

Negotiated Negotiate(unsigned long offered_actions, unsigned long offered_steps) {
  Negotiated n;
  n.actions = offered_actions & (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_SETSYMLIST);
  const unsigned long wanted =
      SMFIP_NOBODY | SMFIP_NOUNKNOWN | SMFIP_NOEOH | SMFIP_NR_HDR | SMFIP_RCPT_REJ;
  n.steps = offered_steps & wanted;
  // Read from the masked steps, so both flags stay false when the mail server lacks the step.
  n.header_no_reply = (n.steps & SMFIP_NR_HDR) != 0;
  n.rejected_recipients = (n.steps & SMFIP_RCPT_REJ) != 0;
  return n;
}

}  // namespace vorlyn::milter
