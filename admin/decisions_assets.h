// The script and stylesheet of the page's decisions and blacklists (decisions_api.h), served
// as /decisions.js and /decisions.css beside the page's own.
#ifndef VORLYN_ADMIN_DECISIONS_ASSETS_H_
#define VORLYN_ADMIN_DECISIONS_ASSETS_H_

namespace vorlyn::admin {

extern const char kDecisionsScript[];
extern const char kDecisionsStyle[];

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_DECISIONS_ASSETS_H_
