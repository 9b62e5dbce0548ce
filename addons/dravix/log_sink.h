// Where the add-on's warnings go: one line per call. The library writes to the standard error
// stream (the host's console or log); tests pass a sink that records the lines.
// WriteStderrLine is safe from any thread.
#ifndef VORLYN_ADDONS_DRAVIX_LOG_SINK_H_
#define VORLYN_ADDONS_DRAVIX_LOG_SINK_H_

#include <functional>
#include <string_view>

namespace vorlyn::dravix {

using LogSink = std::function<void(std::string_view line)>;

// "dravix: " + line + a line end, in one write.
void WriteStderrLine(std::string_view line);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_LOG_SINK_H_
