// Dialog template 100: the configuration dialog's controls, kinds, texts, styles and
// rectangles in dialog units. Constant data.
#ifndef VORLYN_DIALOG_TEMPLATE100_H_
#define VORLYN_DIALOG_TEMPLATE100_H_

#include "abi/host_interface.h"

namespace vorlyn::dialog {

// Control ids.
enum : int32_t {
  kIdSave = 1,  // the OK command
  kIdDone = 2,  // the Cancel command
  kIdApply = 3,
  kIdStatsNone = 101,
  kIdStatsBasic = 102,
  kIdStatsDetails = 103,
  kIdStatsLabel = 104,
  kIdReset = 105,
  kIdSignatures = 106,
  kIdSubjectFilter = 1001,
  kIdBadLocalSender = 1002,
  kIdIdenticalAddress = 1003,
  kIdMassMailing = 1004,
  kIdCharset = 1005,
  kIdDdos = 1007,
};

extern const DialogTemplate kTemplate100;

}  // namespace vorlyn::dialog

#endif  // VORLYN_DIALOG_TEMPLATE100_H_
