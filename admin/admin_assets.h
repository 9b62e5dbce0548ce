// The admin page's script and stylesheet, served from the server itself (no outside assets).
// Constant data.
#ifndef VORLYN_ADMIN_ADMIN_ASSETS_H_
#define VORLYN_ADMIN_ADMIN_ASSETS_H_

namespace vorlyn::admin {

extern const char kAdminScript[];
extern const char kAdminStyle[];

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_ASSETS_H_
