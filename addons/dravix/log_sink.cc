/*
 * Turns a warning into one prefixed line and hands it to stderr in a single fwrite, so lines from
 * different threads do not mix.
 */
#include "addons/dravix/log_sink.h"

#include <cstdio>
#include <string>

#include "support/text.h"

namespace vorlyn::dravix {

void WriteStderrLine(std::string_view line) {
  const std::string text = "dravix: " + support::SingleLine(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vorlyn::dravix
