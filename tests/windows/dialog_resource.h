// Reads a dialog resource (DIALOGEX: a DLGTEMPLATEEX and its items) from a loaded module into
// plain fields, so that a test can compare it with a DialogTemplate. Works on the resource's
// bytes only; safe from any thread.
#ifndef VORLYN_TESTS_WINDOWS_DIALOG_RESOURCE_H_
#define VORLYN_TESTS_WINDOWS_DIALOG_RESOURCE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::testing {

struct ResourceControl {
  int32_t id;
  uint16_t class_atom;  // 0x80 button, 0x81 edit, 0x82 static; 0 for a class given by name
  std::string class_name;
  std::string text;  // in the ANSI code page
  uint32_t style;
  uint32_t ex_style;
  int16_t x, y, cx, cy;
};

struct ResourceDialog {
  uint32_t style;
  uint32_t ex_style;
  int16_t x, y, cx, cy;
  std::string caption;
  uint16_t point_size;
  std::string font;
  std::vector<ResourceControl> controls;
};

// False (and *error says why) when the module has no such dialog or it is not a DIALOGEX.
bool ReadDialogResource(HMODULE module, int id, ResourceDialog* dialog, std::string* error);

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_WINDOWS_DIALOG_RESOURCE_H_
