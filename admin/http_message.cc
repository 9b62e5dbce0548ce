/*
 * Parses the head of an HTTP/1.x request from the bytes received so far and looks up headers and
 * form parameters in the result. ParseRequestHead can be called again as data grows: it leaves the
 * status untouched while the head is incomplete, sets an error code once a rule is broken, and
 * sets 200 when the head is whole. It does not fill in the body, so the caller must store that
 * before the parameter lookups can see a posted form.
 */
#include "admin/admin_http.h"

#include <charconv>

namespace vorlyn::admin {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "+" to a space and "%41" to "A" (4 * 16 + 1 = 65). A "%" without two hex digits after it
// is kept as written, so "100%" stays "100%".
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of name in an "a=1&b=2" text; false when it is not there.
bool FindParam(std::string_view text, std::string_view name, std::string* value) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not cut it.
    // The first pair with the name wins.
    if (FormDecode(pair.substr(0, eq)) != name) continue;
    // A name without "=" counts as present with an empty value; a null value pointer asks only
    // whether the name is there.
    if (value) *value = eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace

// ---- requests and responses -----------------------------------------------------------------

std::string HttpRequest::Header(std::string_view name) const {
  // The first header of that name is returned. A missing header and an empty one both give an
  // empty text; HasHeader tells them apart.
  for (const auto& [key, value] : headers) {
    if (EqualIgnoringCase(key, name)) return value;
  }
  return std::string();
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualIgnoringCase(header.first, name)) return true;
  }
  return false;
}

bool HttpRequest::HasParam(std::string_view name) const {
  return FindParam(query, name, nullptr) ||
         (method == "POST" && FindParam(body, name, nullptr));
}

std::string HttpRequest::Param(std::string_view name) const {
  std::string value;
  // The query goes before the body, so a name found in both yields the query's value. The body is
  // searched for POST only.
  if (FindParam(query, name, &value)) return value;
  if (method == "POST" && FindParam(body, name, &value)) return value;
  return std::string();
}

void HttpResponse::Text(int code, const std::string& text) {
  status = code;
  content_type = "text/plain; charset=utf-8";
  body = text + "\n";
}

HeadCheck ParseRequestHead(std::string_view data, const HttpLimits& limits, HttpRequest* request) {
  HeadCheck check;
  // The request line.
  const size_t first_end = data.find("\r\n");
  if (first_end == std::string_view::npos) {
    // Without a line end yet, everything received belongs to the request line, so an endless one
    // is refused before it is complete.
    if (data.size() > limits.max_request_line) check.status = 414;
    return check;
  }
  if (first_end > limits.max_request_line) {
    check.status = 414;
    return check;
  }
  const size_t end = data.find("\r\n\r\n");
  // Adding 2 keeps the last header's own line end inside the range, so the loop below sees that
  // line as finished.
  const size_t head_end = end == std::string_view::npos ? data.size() : end + 2;
  // Header lines seen so far: each within its limit, and not too many.
  size_t count = 0;
  for (size_t at = first_end + 2; at < head_end;) {
    const size_t eol = data.find("\r\n", at);
    const size_t line_end = eol == std::string_view::npos || eol > head_end ? head_end : eol;
    // An unfinished last line is measured too, but it is counted only once its line end has
    // arrived.
    if (line_end - at > limits.max_header_line) {
      check.status = 431;
      return check;
    }
    if (eol == std::string_view::npos) break;
    if (++count > limits.max_header_count) {
      check.status = 431;
      return check;
    }
    at = eol + 2;
  }
  if (end == std::string_view::npos) {
    if (data.size() > limits.max_head) check.status = 431;
    return check;
  }
  if (end + 4 > limits.max_head) {
    check.status = 431;
    return check;
  }
  // The head includes the blank line, so the body starts at this offset.
  check.head_size = end + 4;

  const std::string_view line = data.substr(0, first_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted; a missing or a third one gives 400.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    check.status = 400;
    return check;
  }
  const std::string_view version = line.substr(sp2 + 1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if ((version != "HTTP/1.1" && version != "HTTP/1.0") || target.empty() || target[0] != '/') {
    check.status = 400;
    return check;
  }
  request->method = std::string(line.substr(0, sp1));
  const size_t question = target.find('?');
  // The path is stored as sent, with percent escapes left in place; only parameters are decoded,
  // at lookup.
  request->path = std::string(target.substr(0, question));
  request->query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  request->headers.clear();
  for (size_t at = first_end + 2; at < end + 2;) {
    const size_t eol = data.find("\r\n", at);
    const std::string_view field = data.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos || field[0] == ' ' || field[0] == '\t') {
      check.status = 400;  // no name, or an obsolete folded line
      return check;
    }
    request->headers.emplace_back(std::string(field.substr(0, colon)),
                                  std::string(Trim(field.substr(colon + 1))));
  }
  // Checked ahead of Content-Length, so a request that carries both gets 501.
  if (request->HasHeader("Transfer-Encoding")) {
    check.status = 501;  // forms are small: a length, never chunks
    return check;
  }
  if (request->HasHeader("Content-Length")) {
    const std::string text = request->Header("Content-Length");
    size_t length = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The number must use up the whole text: "12x", "-5", an empty value and a number too large
    // for size_t all end in 400.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
      check.status = 400;
      return check;
    }
    if (length > limits.max_body) {
      check.status = 413;
      return check;
    }
    check.content_length = length;
  } else if (request->method == "POST") {
    // Only POST must declare a length; other methods may leave it out and keep the default
    // content_length.
    check.status = 411;
    return check;
  }
  check.status = 200;
  return check;
}

}  // namespace vorlyn::admin
