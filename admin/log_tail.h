// The last lines of a log file, for the admin page: reads no more than a bounded number of
// bytes from the file's end, so a large log costs no more than a small one. Safe from any
// thread (each call opens the file itself).
#ifndef VORLYN_ADMIN_LOG_TAIL_H_
#define VORLYN_ADMIN_LOG_TAIL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::admin {

// The complete lines among the last max_lines of text, without their line ends. A first line
// that text cut in the middle is left out unless cut_at_start is false.
std::vector<std::string> LastLines(std::string_view text, size_t max_lines, bool cut_at_start);

// The last max_lines lines of the file, reading at most max_bytes from its end; false when it
// cannot be read.
bool ReadLogTail(const std::string& path, size_t max_lines, size_t max_bytes,
                 std::vector<std::string>* lines);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_LOG_TAIL_H_
