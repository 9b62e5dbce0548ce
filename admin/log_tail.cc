/*
 * Reads a bounded piece from the end of a file and splits it into lines, dropping the first one
 * when the piece may begin inside it.
 */
#include "admin/log_tail.h"

#include <cstdio>

namespace vorlyn::admin {

// Without any line end, a cut text holds no complete line and gives an empty list.
std::vector<std::string> LastLines(std::string_view text, size_t max_lines, bool cut_at_start) {
  if (cut_at_start) {
    const size_t newline = text.find('\n');
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // After a final line end start equals the size, so no empty line is added at the end.
    start = end + 1;
  }
  if (lines.size() > max_lines) lines.erase(lines.begin(), lines.end() - static_cast<long>(max_lines));
  return lines;
}

bool ReadLogTail(const std::string& path, size_t max_lines, size_t max_bytes,
                 std::vector<std::string>* lines) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bool cut = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    // With a size of 100 and max_bytes of 40, reading starts at 60 and the first line counts as
    // cut.
    if (size > static_cast<long>(max_bytes)) {
      cut = true;
      std::fseek(file, size - static_cast<long>(max_bytes), SEEK_SET);
    } else {
      std::fseek(file, 0, SEEK_SET);
    }
  }
  std::string text(max_bytes, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  // A file shorter than max_bytes fills only part of the buffer.
  text.resize(got);
  *lines = LastLines(text, max_lines, cut);
  return true;
}

}  // namespace vorlyn::admin
