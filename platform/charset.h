// Character sets by their MIME names (and aliases), for decoding the bytes of encoded words.
// A Charset is used from one thread at a time; open one per use.
#ifndef VORLYN_PLATFORM_CHARSET_H_
#define VORLYN_PLATFORM_CHARSET_H_

#include <memory>
#include <string>
#include <string_view>

namespace vorlyn::platform {

class Charset {
 public:
  // Null for a name the system does not know (and for the empty name).
  static std::unique_ptr<Charset> Open(const std::string& name);
  virtual ~Charset() = default;

  // The set's canonical name: aliases of one set give the same text.
  virtual std::string CanonicalName() const = 0;
  // The bytes as UTF-16; malformed sequences become U+FFFD.
  virtual std::u16string Decode(std::string_view bytes) const = 0;
};

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_CHARSET_H_
