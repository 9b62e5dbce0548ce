/*
 * Wraps an ICU converter as a Charset: Open looks the name up and gives the converter to an object
 * that closes it on destruction. Decode converts in one call and retries once with the exact size
 * when the first buffer was too small.
 */
#include "platform/charset.h"

#include <unicode/ucnv.h>

namespace vorlyn::platform {
namespace {

class IcuCharset : public Charset {
 public:
  explicit IcuCharset(UConverter* cnv) : cnv_(cnv) {}
  ~IcuCharset() override { ucnv_close(cnv_); }

  std::string CanonicalName() const override {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(cnv_, &status);
    return U_SUCCESS(status) && name != nullptr ? std::string(name) : std::string();
  }

  std::u16string Decode(std::string_view bytes) const override {
    if (bytes.empty()) return {};
    // A guess of one unit per byte plus 16 spare: 10 bytes get room for 26 units.
    std::u16string out(bytes.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      // ucnv_toUChars resets the converter first; bad byte sequences become U+FFFD.
      const int32_t n = ucnv_toUChars(cnv_, out.data(), static_cast<int32_t>(out.size()),
                                      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow n is the full length needed, without the terminating zero, hence the one
        // more.
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        continue;
      }
      // Any other failure gives a single U+FFFD for the whole input, not an empty string.
      if (U_FAILURE(status)) return std::u16string(1, u'\xFFFD');
      out.resize(static_cast<size_t>(n));
      return out;
    }
    return std::u16string(1, u'\xFFFD');
  }

 private:
  UConverter* cnv_;
};

}  // namespace

std::unique_ptr<Charset> Charset::Open(const std::string& name) {
  if (name.empty()) return nullptr;  // ucnv_open("") would give the default converter
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    if (cnv != nullptr) ucnv_close(cnv);
    return nullptr;
  }
  return std::make_unique<IcuCharset>(cnv);
}

}  // namespace vorlyn::platform
