// The integer syntax of every numeric setting and of the parameter string: optional leading
// blanks, an optional sign, then decimal digits, or hexadecimal digits after "$", "x", "X",
// "0x" or "0X"; nothing may follow. Decimal values must fit the signed 32-bit range,
// hexadecimal ones any 32-bit pattern.
#ifndef VORLYN_SUPPORT_SETTING_INT_H_
#define VORLYN_SUPPORT_SETTING_INT_H_

#include <cstdint>
#include <string_view>

namespace vorlyn::support {

bool ParseSettingInt(std::u16string_view text, int32_t* value);
bool ParseSettingInt(std::string_view text, int32_t* value);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_SETTING_INT_H_
