#include "tracker/inline_decode.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/charset.h"
#include "platform/codepage.h"

namespace vorlyn::tracker {
namespace {

bool IsWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A charset may use any printable ASCII character but the RFC 2047 "especials" and space.
bool IsTokenChar(char16_t c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::u16string_view(u"()<>@,;:\"/[]?.=").find(c) == std::u16string_view::npos;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

// Accepts Base64 with or without its "=" padding; anything else is malformed.
bool DecodeB(std::u16string_view text, std::string* out) {
  size_t data = text.size();
  while (data > 0 && text[data - 1] == u'=') --data;
  const size_t padding = text.size() - data;
  if (padding > 2 || data % 4 == 1) return false;
  if (padding > 0 && text.size() % 4 != 0) return false;
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < data; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out->push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return true;
}

// "_" is a space, "=" must start two hex digits; other characters stand for themselves.
bool DecodeQ(std::u16string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'_') {
      out->push_back(' ');
    } else if (c == u'=') {
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  return true;
}

struct EncodedWord {
  size_t end = 0;       // index just past the closing "?="
  std::string charset;  // as written, without a language suffix
  std::string bytes;    // the decoded octets
};

// Reads the encoded word that starts with "=?" at line[start].
bool ParseEncodedWord(std::u16string_view line, size_t start, EncodedWord* word) {
  const size_t n = line.size();
  size_t i = start + 2;
  const size_t charset_start = i;
  while (i < n && IsTokenChar(line[i])) ++i;
  if (i == charset_start || i >= n || line[i] != u'?') return false;
  std::string charset;
  for (size_t k = charset_start; k < i && line[k] != u'*'; ++k) {
    charset.push_back(static_cast<char>(line[k]));
  }
  if (charset.empty()) return false;
  ++i;
  if (i + 1 >= n || line[i + 1] != u'?') return false;
  const char16_t encoding = line[i];
  if (encoding != u'B' && encoding != u'b' && encoding != u'Q' && encoding != u'q') return false;
  i += 2;
  const size_t text_start = i;
  while (i < n && line[i] > 0x20 && line[i] < 0x7F && line[i] != u'?') ++i;
  if (i + 1 >= n || line[i] != u'?' || line[i + 1] != u'=') return false;
  const std::u16string_view text = line.substr(text_start, i - text_start);
  std::string bytes;
  const bool ok =
      (encoding == u'B' || encoding == u'b') ? DecodeB(text, &bytes) : DecodeQ(text, &bytes);
  if (!ok) return false;
  word->end = i + 2;
  word->charset = std::move(charset);
  word->bytes = std::move(bytes);
  return true;
}


}  // namespace

std::u16string InlineDecode(std::u16string_view line) {
  std::u16string out;
  out.reserve(line.size());

  // The current run of adjacent encoded words in one charset, not yet converted.
  std::unique_ptr<platform::Charset> run_cnv;
  std::string run_charset;
  std::string run_bytes;
  auto flush_run = [&] {
    if (run_cnv) out += run_cnv->Decode(run_bytes);
    run_cnv.reset();
    run_bytes.clear();
  };

  size_t plain_start = 0;  // start of the text not yet copied to out
  for (size_t i = 0; i + 1 < line.size();) {
    EncodedWord word;
    if (line[i] != u'=' || line[i + 1] != u'?' || !ParseEncodedWord(line, i, &word)) {
      ++i;
      continue;
    }
    std::unique_ptr<platform::Charset> cnv = platform::Charset::Open(word.charset);
    if (!cnv) {
      ++i;
      continue;
    }
    const std::u16string_view gap = line.substr(plain_start, i - plain_start);
    const bool adjacent = run_cnv && std::all_of(gap.begin(), gap.end(), IsWhiteSpace);
    std::string name = cnv->CanonicalName();
    if (adjacent && name == run_charset) {
      run_bytes += word.bytes;
    } else {
      flush_run();
      if (!adjacent) out += gap;
      run_cnv = std::move(cnv);
      run_charset = std::move(name);
      run_bytes = std::move(word.bytes);
    }
    i = plain_start = word.end;
  }
  flush_run();
  out += line.substr(plain_start);
  return out;
}

std::string InlineDecodeAnsi(std::string_view line) {
  // Plain ASCII without an encoded word comes back as it is; most header texts are that.
  const bool ascii = std::all_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\0';
  });
  if (ascii && line.find("=?") == std::string_view::npos) return std::string(line);
  std::u16string decoded = InlineDecode(platform::AnsiToWide(line));
  std::replace(decoded.begin(), decoded.end(), u'\0', u'?');
  return platform::WideToAnsi(decoded);
}

}  // namespace vorlyn::tracker
