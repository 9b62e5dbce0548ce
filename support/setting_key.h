// One key that a component reads from a settings file: the file and section it lives in, and its
// name ("Server.*" stands for a family of keys, Server.NAME). Each component gives the keys it
// reads as one list, taken from the tables its reader walks; the manual-page test checks that
// every key on these lists has its line in the manual page of its file, and no page names a key
// that nothing reads.
#ifndef VORLYN_SUPPORT_SETTING_KEY_H_
#define VORLYN_SUPPORT_SETTING_KEY_H_

#include <string_view>

namespace vorlyn::support {

struct SettingKey {
  std::string_view file;
  std::string_view section;
  std::string_view key;
};

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_SETTING_KEY_H_
