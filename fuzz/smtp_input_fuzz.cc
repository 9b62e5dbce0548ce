// What a client sends to vorlyn-smtpd, from fuzzed bytes: the byte stream is cut into chunks as
// reads deliver it, framed into lines, parsed as commands (MAIL and RCPT paths and parameters,
// greeting domains), and after DATA read as a message (dot-unstuffing, header unfolding) up to
// its end, then back to commands. Checks, besides no crash and no sanitizer report:
// - every framed line is exactly the bytes it came from, within the length limit;
// - a verb's argument and every parsed address lie within the command line;
// - the kept message is never longer than the data sent, and without a fault it is the data with
//   LF line ends and one leading dot taken from each line;
// - header fields are single lines (no CR, LF or NUL), at most the field limit long.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/smtp_command.h"
#include "smtpd/line_buffer.h"
#include "smtpd/message_reader.h"

namespace {

using vorlyn::hostkit::Command;
using vorlyn::hostkit::Verb;
using vorlyn::smtpd::LineBuffer;
using vorlyn::smtpd::MessageReader;

// As the session reads them (command lines, text lines, line ends included).
constexpr size_t kMaxCommandLine = 512;
constexpr size_t kMaxTextLine = 1000;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// text occurs in line, letter case aside ("<POSTMASTER>" gives "postmaster").
bool OccursIn(const std::string& text, std::string_view line) {
  if (text.size() > line.size()) return false;
  for (size_t at = 0; at + text.size() <= line.size(); ++at) {
    size_t i = 0;
    while (i < text.size() && Lower(text[i]) == Lower(line[at + i])) ++i;
    if (i == text.size()) return true;
  }
  return false;
}

bool SingleLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void CheckCommand(std::string_view line) {
  const Command command = vorlyn::hostkit::ParseCommand(line);
  Check(Within(command.argument, line));
  if (command.verb == Verb::kMail) {
    const auto mail = vorlyn::hostkit::ParseMailFrom(command.argument);
    Check(mail.ok == (mail.error == nullptr));
    if (mail.ok) {
      Check(OccursIn(mail.address, line));
      Check(mail.address.size() < vorlyn::hostkit::kMaxPathLength);
      Check(mail.size >= -1);
    }
  } else if (command.verb == Verb::kRcpt) {
    const auto rcpt = vorlyn::hostkit::ParseRcptTo(command.argument);
    Check(rcpt.ok == (rcpt.error == nullptr));
    Check(rcpt.ok != rcpt.address.empty());
    if (rcpt.ok) Check(OccursIn(rcpt.address, line));
  } else if (command.verb == Verb::kHelo || command.verb == Verb::kEhlo) {
    (void)vorlyn::hostkit::IsValidDomain(command.argument);
  }
  // A path anywhere in the line, as a greeting or VRFY might carry one.
  const size_t open = line.find('<');
  if (open != std::string_view::npos) {
    const auto path = vorlyn::hostkit::ParsePath(line.substr(open), /*allow_null=*/true);
    Check(Within(path.rest, line));
    if (path.ok) Check(OccursIn(path.address, line));
  }
}

// The message the data should give when nothing is wrong with it: raw is the data from the
// line after DATA up to and including the "." line.
std::string Unstuffed(std::string_view raw) {
  std::string out;
  while (true) {
    const size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end + 2);
    if (raw.empty()) break;  // the "." line
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Two bytes of set-up: the read size, and the message size limit.
  const size_t chunk = 1 + data[0] % 64 * (data[0] >= 128 ? 64 : 1);
  const size_t max_message = 16 + static_cast<size_t>(data[1]) * 16;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  LineBuffer buffer;
  size_t appended = 0;
  bool in_data = false;
  size_t data_start = 0;
  std::optional<MessageReader> reader;
  std::string line;
  for (size_t at = 0; at < input.size(); at += chunk) {
    const std::string_view piece = input.substr(at, chunk);
    buffer.Append(piece);
    appended += piece.size();
    while (true) {
      const size_t limit = in_data ? kMaxTextLine : kMaxCommandLine;
      const size_t before = appended - buffer.pending();
      const LineBuffer::Status status = buffer.Next(limit, &line);
      const size_t after = appended - buffer.pending();
      Check(buffer.pending() <= limit + chunk);
      if (status == LineBuffer::Status::kNeedMore) break;
      const std::string_view taken = input.substr(before, after - before);
      // What the line really ended with (an over-long line's CR may have been dropped before).
      const bool crlf = input.substr(0, after).ends_with("\r\n");
      if (status == LineBuffer::Status::kLine) {
        Check(taken == line + "\r\n");
        Check(taken.size() <= limit);
      } else if (status == LineBuffer::Status::kBareLineFeed) {
        // A line over the limit that ends so comes here too, dropped (line empty).
        Check(taken == line + "\n" || (line.empty() && taken.ends_with("\n")));
        Check(!crlf);
      } else {
        Check(taken.ends_with("\n") && crlf);
      }

      if (!in_data) {
        if (status != LineBuffer::Status::kLine) continue;
        CheckCommand(line);
        const Command command = vorlyn::hostkit::ParseCommand(line);
        if (command.verb == Verb::kData && command.argument.empty()) {
          in_data = true;
          data_start = after;
          reader.emplace(max_message);
        }
        continue;
      }

      const bool end = reader->Take(status, line);
      while (reader->HasField()) {
        const std::string field = reader->TakeField();
        Check(!field.empty());
        Check(SingleLine(field));
        Check(field.size() <= MessageReader::kMaxFieldLength);
      }
      const size_t sent = after - data_start;
      Check(reader->message().size() <= sent);
      if (reader->fault() != MessageReader::Fault::kNone) Check(reader->message().empty());
      if (!end) continue;
      const std::string_view raw = input.substr(data_start, sent);
      // The data ends only at CR LF "." CR LF, whatever came before.
      Check(raw.ends_with("\r\n.\r\n") || raw == ".\r\n");
      if (reader->fault() == MessageReader::Fault::kNone) {
        Check(reader->message() == Unstuffed(raw));
        // Each kept line counts with CR LF in the size, with LF in the message.
        const std::string& message = reader->message();
        Check(reader->size() == message.size() + std::count(message.begin(), message.end(), '\n'));
        Check(reader->size() <= max_message);
      }
      in_data = false;
    }
  }
  return 0;
}
