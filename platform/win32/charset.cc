/*
 * Turns a MIME character set name into a decoder that converts bytes to UTF-16 through a Windows
 * code page. Charset::Open looks the name up in a constant table, takes the first listed code page
 * the system accepts and binds it to a CodePageCharset. An unknown name and a set without a usable
 * code page both give null. The decoders hold only a pointer to a table name and a number, so they
 * share no state that changes.
 */
#include "platform/charset.h"

#include <windows.h>

#include <initializer_list>

namespace vorlyn::platform {
namespace {

// A MIME character set: its canonical name, the other names it goes by, and the Windows code
// pages that decode it, the preferred one first (the first that the system has is used).
struct CharsetEntry {
  // Must be written in lower case, like the aliases: Find lowers only the name it is given, so a
  // capital here would never match.
  const char* name;
  std::initializer_list<const char*> aliases;
  // Order matters: euc-jp tries 51932 and falls back to 20932 only when the system does not accept
  // the first.
  std::initializer_list<UINT> code_pages;
};

// Rows are searched from the top and the first match wins, so a name repeated in a later row would
// never be reached there. Rows may share a code page and still report different names: gb2312 and
// gbk both decode with 936. The table is static, which also keeps the arrays behind its
// initializer lists alive.
const CharsetEntry kCharsets[] = {
    {"utf-8", {"utf8", "unicode-1-1-utf-8", "unicode-2-0-utf-8", "x-unicode20utf8"}, {65001}},
    {"utf-7", {"utf7", "unicode-1-1-utf-7", "csunicode11utf7", "x-unicode2-0-utf-7"}, {65000}},
    {"us-ascii",
     {"ascii", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso646-us", "iso_646.irv:1991", "us", "ibm367",
      "cp367", "iso-ir-6", "csascii"},
     {20127}},
    {"iso-8859-1",
     {"iso8859-1", "iso_8859-1", "iso_8859-1:1987", "latin1", "l1", "cp819", "ibm819", "iso-ir-100",
      "csisolatin1"},
     {28591}},
    {"iso-8859-2",
     {"iso8859-2", "iso_8859-2", "iso_8859-2:1987", "latin2", "l2", "iso-ir-101", "csisolatin2"},
     {28592}},
    {"iso-8859-3",
     {"iso8859-3", "iso_8859-3", "iso_8859-3:1988", "latin3", "l3", "iso-ir-109", "csisolatin3"},
     {28593}},
    {"iso-8859-4",
     {"iso8859-4", "iso_8859-4", "iso_8859-4:1988", "latin4", "l4", "iso-ir-110", "csisolatin4"},
     {28594}},
    {"iso-8859-5",
     {"iso8859-5", "iso_8859-5", "iso_8859-5:1988", "cyrillic", "iso-ir-144", "csisolatincyrillic"},
     {28595}},
    {"iso-8859-6",
     {"iso8859-6", "iso_8859-6", "iso_8859-6:1987", "arabic", "iso-ir-127", "ecma-114", "asmo-708",
      "csisolatinarabic"},
     {28596}},
    {"iso-8859-7",
     {"iso8859-7", "iso_8859-7", "iso_8859-7:1987", "greek", "greek8", "iso-ir-126", "ecma-118",
      "elot_928", "csisolatingreek"},
     {28597}},
    {"iso-8859-8",
     {"iso8859-8", "iso_8859-8", "iso_8859-8:1988", "hebrew", "iso-ir-138", "csisolatinhebrew",
      "visual"},
     {28598}},
    {"iso-8859-8-i", {"iso_8859-8-i", "logical"}, {38598, 28598}},
    {"iso-8859-9",
     {"iso8859-9", "iso_8859-9", "iso_8859-9:1989", "latin5", "l5", "iso-ir-148", "csisolatin5"},
     {28599}},
    {"iso-8859-13", {"iso8859-13", "iso_8859-13"}, {28603}},
    {"iso-8859-15",
     {"iso8859-15", "iso_8859-15", "latin-9", "latin9", "l9", "csisolatin9"},
     {28605}},
    {"windows-1250", {"cp1250", "x-cp1250"}, {1250}},
    {"windows-1251", {"cp1251", "x-cp1251"}, {1251}},
    {"windows-1252", {"cp1252", "x-cp1252"}, {1252}},
    {"windows-1253", {"cp1253"}, {1253}},
    {"windows-1254", {"cp1254"}, {1254}},
    {"windows-1255", {"cp1255"}, {1255}},
    {"windows-1256", {"cp1256"}, {1256}},
    {"windows-1257", {"cp1257"}, {1257}},
    {"windows-1258", {"cp1258"}, {1258}},
    {"windows-874", {"cp874", "tis-620", "tis620", "iso-8859-11", "iso8859-11"}, {874}},
    {"koi8-r", {"koi8r", "koi", "koi8", "cskoi8r"}, {20866}},
    {"koi8-u", {"koi8u", "koi8-ru"}, {21866}},
    {"ibm437", {"cp437", "437", "cspc8codepage437"}, {437}},
    {"ibm850", {"cp850", "850", "cspc850multilingual"}, {850}},
    {"ibm852", {"cp852", "852", "cspcp852"}, {852}},
    {"ibm866", {"cp866", "866", "csibm866"}, {866}},
    {"big5", {"big-5", "big-five", "bigfive", "cn-big5", "csbig5", "x-x-big5", "cp950"}, {950}},
    {"gb2312",
     {"csgb2312", "gb_2312-80", "euc-cn", "x-euc-cn", "cn-gb", "chinese", "iso-ir-58",
      "csiso58gb231280"},
     {936}},
    {"gbk", {"cp936", "ms936", "windows-936", "x-gbk"}, {936}},
    {"gb18030", {"gb-18030"}, {54936}},
    {"hz-gb-2312", {"hz"}, {52936}},
    {"shift_jis",
     {"shift-jis", "sjis", "ms_kanji", "x-sjis", "csshiftjis", "windows-31j", "cp932",
      "x-ms-cp932"},
     {932}},
    {"euc-jp", {"eucjp", "x-euc-jp", "cseucpkdfmtjapanese", "x-euc"}, {51932, 20932}},
    {"iso-2022-jp", {"csiso2022jp", "jis"}, {50220}},
    {"euc-kr", {"euckr", "cseuckr", "x-euc-kr"}, {51949, 949}},
    {"ks_c_5601-1987",
     {"ks_c_5601", "ks_c_5601-1989", "ksc5601", "ksc_5601", "korean", "csksc56011987", "iso-ir-149",
      "cp949", "windows-949", "uhc"},
     {949}},
    {"iso-2022-kr", {"csiso2022kr"}, {50225}},
};

// MIME names are ASCII and compared without regard to case.
std::string Lower(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale: "ISO-8859-1" becomes "iso-8859-1", and bytes above
    // 127 stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares whole names, so surrounding blanks or quotes prevent a match. The result points into
// the static table and stays valid; null means that no row has the name.
const CharsetEntry* Find(const std::string& name) {
  const std::string wanted = Lower(name);
  for (const CharsetEntry& entry : kCharsets) {
    if (wanted == entry.name) return &entry;
    for (const char* alias : entry.aliases) {
      if (wanted == alias) return &entry;
    }
  }
  return nullptr;
}

class CodePageCharset : public Charset {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; Open passes one from
  // the static table.
  CodePageCharset(const char* name, UINT code_page) : name_(name), code_page_(code_page) {}

  std::string CanonicalName() const override { return name_; }

  std::u16string Decode(std::string_view bytes) const override {
    // The converter reports a length of zero as an error, which would turn empty input into a
    // U+FFFD below.
    if (bytes.empty()) return {};
    // No MB_ERR_INVALID_CHARS: a malformed sequence becomes U+FFFD and the rest is kept.
    const int size = static_cast<int>(bytes.size());
    // With no output buffer the call only counts the UTF-16 units needed. For utf-8 the three
    // bytes E2 82 AC need one unit, the four bytes F0 9F 98 80 need two.
    const int n = MultiByteToWideChar(code_page_, 0, bytes.data(), size, nullptr, 0);
    // When the conversion fails as a whole, one replacement character stands for the text, so
    // input that is not empty never decodes to nothing.
    if (n <= 0) return std::u16string(1, u'\xFFFD');
    std::u16string out(static_cast<size_t>(n), u'\0');
    // The cast works because wchar_t has 16 bits on Windows. As the length is passed explicitly,
    // zero bytes inside the text are converted too and no terminator is added.
    MultiByteToWideChar(code_page_, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data()),
                        n);
    return out;
  }

 private:
  const char* name_;
  UINT code_page_;
};

}  // namespace

std::unique_ptr<Charset> Charset::Open(const std::string& name) {
  const CharsetEntry* entry = Find(name);
  if (entry == nullptr) return nullptr;
  for (UINT code_page : entry->code_pages) {
    if (IsValidCodePage(code_page))
      return std::make_unique<CodePageCharset>(entry->name, code_page);
  }
  return nullptr;  // a set this system has no converter for
}

}  // namespace vorlyn::platform
