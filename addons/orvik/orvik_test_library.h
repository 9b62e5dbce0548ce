// For tests of the built orvik.so (orvik.dll): its four exports bound from a copy that a TestHost loaded
// from its working folder, and the short texts they take. Used from the test thread and from
// threads it starts; the exports themselves may be called from any thread.
#ifndef VORLYN_ADDONS_ORVIK_ORVIK_TEST_LIBRARY_H_
#define VORLYN_ADDONS_ORVIK_ORVIK_TEST_LIBRARY_H_

#include <string>

#include "abi/addon_exports.h"
#include "platform/library.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::orvik::testing {

// A length byte, then the text (cut to 255 characters, as the plug-in cuts it).
inline std::string ShortText(const std::string& text) {
  const std::string cut = text.substr(0, 255);
  return std::string(1, static_cast<char>(cut.size())) + cut;
}
inline const unsigned char* Bytes(const std::string& short_text) {
  return reinterpret_cast<const unsigned char*>(short_text.data());
}

struct OrvikLibrary {
  // Installs orvik.so (orvik.dll) in the host's folder and loads it; write "vorlyn.ini" before.
  explicit OrvikLibrary(vorlyn::testing::TestHost& host) {
    const std::string file_name = platform::LibraryFileName("orvik");
    if (!host.Install(file_name)) return;
    vorlyn::testing::LoadedLibrary library = host.Load(file_name);
    if (!library.ok()) return;
    cache_check = library.Symbol<CacheCheckFn>("CacheCheck");
    check_address = library.Symbol<checkaddressFn>("checkaddress");
    add_to_rcptlist = library.Symbol<AddToRcptlistFn>("AddToRcptlist");
    rcptlist_count = library.Symbol<RcptlistCountFn>("RcptlistCount");
  }
  bool ok() const { return cache_check && check_address && add_to_rcptlist && rcptlist_count; }

  int16_t Check(const std::string& server, const std::string& address) const {
    return check_address(Bytes(ShortText(server)), Bytes(ShortText(address)));
  }
  void Add(const std::string& address, char verdict) const {
    add_to_rcptlist(Bytes(ShortText(address)), verdict);
  }
  // The verdict found, or '-' when the address is not cached; *removed gets the count.
  char Find(const std::string& address, int16_t* removed) const {
    char verdict = '?';
    return cache_check(Bytes(ShortText(address)), &verdict, removed) ? verdict : '-';
  }

  CacheCheckFn cache_check = nullptr;
  checkaddressFn check_address = nullptr;
  AddToRcptlistFn add_to_rcptlist = nullptr;
  RcptlistCountFn rcptlist_count = nullptr;
};

}  // namespace vorlyn::orvik::testing

#endif  // VORLYN_ADDONS_ORVIK_ORVIK_TEST_LIBRARY_H_
