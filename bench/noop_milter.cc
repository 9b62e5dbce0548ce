// A milter that does nothing, on the same library with the same negotiation as vorlyn-milter
// (the same steps dropped, no reply to header lines, the same macros asked for): the
// transport's own cost, the baseline of the milter benchmark.
//   noop_milter inet:PORT@127.0.0.1
#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>

#include <cstdio>

#include "milter/negotiation.h"

namespace {

using vorlyn::milter::kMacroLists;
using vorlyn::milter::MacroList;
using vorlyn::milter::Negotiate;
using vorlyn::milter::Negotiated;

bool g_no_reply = false;

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long,
                     unsigned long, unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                     unsigned long* pf3) {
  const Negotiated n = Negotiate(f0, f1);
  *pf0 = n.actions;
  *pf1 = n.steps;
  *pf2 = 0;
  *pf3 = 0;
  g_no_reply = n.header_no_reply;
  for (const MacroList& list : kMacroLists) {
    smfi_setsymlist(ctx, list.stage, const_cast<char*>(list.names));
  }
  return SMFIS_CONTINUE;
}

sfsistat Continue(SMFICTX*) { return SMFIS_CONTINUE; }
sfsistat OnConnect(SMFICTX*, char*, _SOCK_ADDR*) { return SMFIS_CONTINUE; }
sfsistat OnText(SMFICTX*, char*) { return SMFIS_CONTINUE; }
sfsistat OnArgs(SMFICTX*, char**) { return SMFIS_CONTINUE; }
sfsistat OnHeader(SMFICTX*, char*, char*) { return g_no_reply ? SMFIS_NOREPLY : SMFIS_CONTINUE; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: noop_milter inet:PORT@HOST\n");
    return 2;
  }
  smfiDesc desc{};
  desc.xxfi_name = const_cast<char*>("noop");
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_SETSYMLIST;
  desc.xxfi_connect = OnConnect;
  desc.xxfi_helo = OnText;
  desc.xxfi_envfrom = OnArgs;
  desc.xxfi_envrcpt = OnArgs;
  desc.xxfi_header = OnHeader;
  desc.xxfi_eom = Continue;
  desc.xxfi_abort = Continue;
  desc.xxfi_close = Continue;
  desc.xxfi_data = Continue;
  desc.xxfi_negotiate = OnNegotiate;
  if (smfi_register(desc) != MI_SUCCESS || smfi_setconn(argv[1]) != MI_SUCCESS ||
      smfi_opensocket(1) != MI_SUCCESS) {
    std::fprintf(stderr, "noop_milter: cannot listen on %s\n", argv[1]);
    return 1;
  }
  return smfi_main() == MI_SUCCESS ? 0 : 1;
}
