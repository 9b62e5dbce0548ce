// Character sets by MIME name on Windows: names and aliases in any case reach one code page,
// the bytes of each set decode to the right characters, and unknown names are refused.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::platform {
namespace {

TEST(WindowsCharset, NamesAndAliasesDecode) {
  struct Case {
    const char* name;
    const char* canonical;
    std::string bytes;
    std::u16string want;
  };
  // The first literal is split after \x9F because a hex escape takes in all hex digits that
  // follow, and the "e" is one. Byte 0xA4 appears under several sets on purpose: it is the euro
  // sign in iso-8859-15, a Cyrillic letter in koi8-u and half of a two-byte character in Big5.
  const Case cases[] = {
      {"UTF-8", "utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       u"Grüße"},
      {"utf8", "utf-8", "\xE2\x98\x83", u"\u2603"},
      {"Latin1", "iso-8859-1", "caf\xE9", u"café"},
      {"ISO_8859-2", "iso-8859-2", "\xB1\xE6", u"\u0105\u0107"},
      {"iso-8859-15", "iso-8859-15", "\xA4", u"\u20AC"},
      {"Windows-1251", "windows-1251", "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
      {"cp1252", "windows-1252", "\x80", u"\u20AC"},
      {"KOI8-R", "koi8-r", "\xF0\xD2\xC9", u"\u041F\u0440\u0438"},
      {"koi8-u", "koi8-u", "\xA4", u"\u0454"},
      {"us-ascii", "us-ascii", "plain", u"plain"},
      {"Big5", "big5", "\xA4\xA4", u"\u4E2D"},
      {"GB2312", "gb2312", "\xD6\xD0", u"\u4E2D"},
      {"gbk", "gbk", "\xD6\xD0", u"\u4E2D"},
      {"Shift_JIS", "shift_jis", "\x82\xA0", u"\u3042"},
      {"sjis", "shift_jis", "\x93\xFA", u"\u65E5"},
      {"ks_c_5601-1987", "ks_c_5601-1987", "\xC7\xD1", u"\uD55C"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Charset> charset = Charset::Open(c.name);
    // Stops the test at the first name that does not open, since the next lines use the pointer.
    ASSERT_NE(charset, nullptr) << c.name;
    EXPECT_EQ(charset->CanonicalName(), c.canonical) << c.name;
    EXPECT_EQ(charset->Decode(c.bytes), c.want) << c.name;
  }
}

TEST(WindowsCharset, MalformedBytesBecomeReplacementCharacters) {
  std::unique_ptr<Charset> utf8 = Charset::Open("utf-8");
  ASSERT_NE(utf8, nullptr);
  // 0xFF cannot occur in UTF-8. It must become exactly one U+FFFD, and the "b" after it must
  // survive.
  EXPECT_EQ(utf8->Decode("a\xFF"
                         "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8->Decode(""), u"");
}

TEST(WindowsCharset, UnknownNamesAreRefused) {
  // Near misses such as "utf-9" and "latin" must give null, not the closest known set.
  for (const char* name : {"", "x-no-such-set", "utf-9", "latin", "utf/8"}) {
    EXPECT_EQ(Charset::Open(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace vorlyn::platform
