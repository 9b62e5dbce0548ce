// The header lines that handlers add to the message being received. A line whose field name
// (compared without regard to case) was added before replaces the earlier line in its place,
// so a header that a handler rewrites (the check header) holds its newest value. Lines are
// kept as single lines: CR, LF and NUL inside become blanks. A plain value; the session
// context locks around it.
#ifndef VORLYN_HOSTKIT_ADDED_HEADERS_H_
#define VORLYN_HOSTKIT_ADDED_HEADERS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::hostkit {

class AddedHeaders {
 public:
  static constexpr size_t kMaxLines = 100;
  static constexpr size_t kMaxLineLength = 998;

  // line: "Name: value", with or without its CR LF. False (nothing added) when it has no
  // field name or when kMaxLines lines are held.
  bool Add(std::string_view line);
  // The lines, each with CR LF, in order: what SessionReadData hands out.
  std::string Text() const;
  // The lines without line ends.
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_ADDED_HEADERS_H_
