/*
 * Feeds MessageReader framed lines and checks where the data ends, what text is kept, which header
 * fields come out and which fault is remembered. Most tests build the lines by hand with Read,
 * choosing each line's status directly. Those on over-long lines send raw bytes through a
 * LineBuffer with ReadFramed, because there the framing and the reader must agree on where the
 * data ends.
 */
#include "smtpd/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::smtpd {
namespace {

using Status = LineBuffer::Status;
using Fault = MessageReader::Fault;

// The text carries no line end; the status says how the line ended. The default stands for a
// proper CR LF, so {"x"} is an ordinary line.
struct Line {
  std::string text;
  Status status = Status::kLine;
};

struct Result {
  bool ended = false;
  std::string message;
  std::vector<std::string> fields;
  Fault fault = Fault::kNone;
  size_t size = 0;
};

// Fields are drained after each Take, since a later fault clears those still waiting. The line
// that ends the data is drained too, because it completes the last field.
Result Read(const std::vector<Line>& lines, size_t max_size = 1 << 20) {
  MessageReader reader(max_size);
  Result r;
  for (const Line& line : lines) {
    r.ended = reader.Take(line.status, line.text);
    while (reader.HasField()) r.fields.push_back(reader.TakeField());
    if (r.ended) break;
  }
  r.message = reader.message();
  r.fault = reader.fault();
  r.size = reader.size();
  return r;
}

// A leading dot is removed from any line that does not end the data: "..x" is kept as ".x", ".x"
// as "x". A "." ends the data only if it and the line before it ended in CR LF; the reader starts
// as if such a line had come before, so a lone "." is an empty message.
TEST(MessageReaderTest, DotUnstuffingAndTheEnd) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    bool want_ended;
    const char* want_message;
  } cases[] = {
      {"plain", {{"a: 1"}, {""}, {"body"}, {"."}}, true, "a: 1\n\nbody\n"},
      {"stuffed dot", {{""}, {"..x"}, {".."}, {"."}}, true, "\n.x\n.\n"},
      {"a single leading dot is removed", {{""}, {".x"}, {"."}}, true, "\nx\n"},
      {"dot with a bare LF does not end", {{""}, {".", Status::kBareLineFeed}, {"y"}}, false, ""},
      {"dot right after a bare-LF line does not end",
       {{""}, {"x", Status::kBareLineFeed}, {"."}, {"more"}}, false, ""},
      {"dot with text is not the end", {{""}, {". "}, {"."}}, true, "\n \n"},
      {"empty message", {{"."}}, true, ""},
  };
  for (const Case& c : cases) {
    const Result r = Read(c.lines);
    EXPECT_EQ(r.ended, c.want_ended) << c.name;
    // Rows that do not end also carry a fault, so their message text is not compared.
    if (c.want_ended && r.fault == Fault::kNone) {
      EXPECT_EQ(r.message, c.want_message) << c.name;
    }
  }
}

// Continuations keep their leading blank or tab when joined. The first line that is no header line
// closes the header for good, so a later "To: b" is body. The dot is removed before the header
// check, which turns "..: odd" into the field ".: odd".
TEST(MessageReaderTest, HeaderFieldsUnfolded) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"one field per line", {{"From: a"}, {"To: b"}, {""}, {"Body: no"}, {"."}},
       {"From: a", "To: b"}},
      {"folded field joined", {{"Subject: one"}, {" two"}, {"\tthree"}, {""}, {"."}},
       {"Subject: one two\tthree"}},
      {"field ends at the data's end", {{"Subject: x"}, {"."}}, {"Subject: x"}},
      {"a line without a colon starts the body", {{"From: a"}, {"no colon here"}, {"To: b"}, {"."}},
       {"From: a"}},
      {"continuation before any field is body", {{" indented"}, {"From: a"}, {"."}}, {}},
      {"blank in the field name is no field", {{"Bad Name: x"}, {"."}}, {}},
      {"dot-stuffed header line", {{"..: odd"}, {"."}}, {".: odd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.lines).fields, c.want) << c.name;
}

TEST(MessageReaderTest, LongFoldedFieldIsCut) {
  std::vector<Line> lines = {{"Subject: x"}};
  // 10 characters and 100 continuations of 201 would make 20110. After 40 of them the field has
  // 8050, the next adds only 142, and the rest add nothing.
  for (int i = 0; i < 100; ++i) lines.push_back({" " + std::string(200, 'y')});
  lines.push_back({"."});
  const Result r = Read(lines);
  ASSERT_EQ(r.fields.size(), 1u);
  EXPECT_EQ(r.fields[0].size(), MessageReader::kMaxFieldLength);
}

// Sizes count two bytes for each line end: the empty line and 20 characters make 2 + 22 = 24, over
// 16, while 8 characters make exactly 10, which is still allowed. The NUL row gives its length of
// 3 because the literal would otherwise stop at the NUL.
TEST(MessageReaderTest, FaultsKeepReadingToTheEnd) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    size_t max_size;
    Fault want;
  } cases[] = {
      {"bare LF", {{""}, {"x", Status::kBareLineFeed}, {"y"}, {"."}}, 1000, Fault::kBareLineEnd},
      {"bare CR", {{""}, {"x\ry"}, {"."}}, 1000, Fault::kBareLineEnd},
      {"NUL", {{""}, {std::string("x\0y", 3)}, {"."}}, 1000, Fault::kNul},
      {"too long", {{""}, {"", Status::kTooLong}, {"."}}, 1000, Fault::kLineTooLong},
      {"too big", {{""}, {std::string(20, 'x')}, {"."}}, 16, Fault::kTooBig},
      {"exactly the size", {{std::string(8, 'x')}, {"."}}, 10, Fault::kNone},
  };
  for (const Case& c : cases) {
    const Result r = Read(c.lines, c.max_size);
    EXPECT_TRUE(r.ended) << c.name;
    EXPECT_EQ(r.fault, c.want) << c.name;
    if (c.want != Fault::kNone) {
      EXPECT_EQ(r.message, "") << c.name << ": nothing kept";
    }
  }
}

// Bytes through the line buffer into the reader, as the session reads a message: how many
// bytes the data took, and the reader's fault.
struct Framed {
  size_t data_length = 0;  // 0: the data did not end
  Fault fault = Fault::kNone;
};

// What is still pending in the buffer when Take returns true lies behind the end of the data, so
// the difference is the data's length. The limit of 1000 makes the 1500-character lines below
// over-long.
Framed ReadFramed(const std::string& bytes) {
  LineBuffer buffer;
  MessageReader reader(1 << 20);
  buffer.Append(bytes);
  std::string line;
  for (Status s = buffer.Next(1000, &line); s != Status::kNeedMore; s = buffer.Next(1000, &line)) {
    if (reader.Take(s, line)) return {bytes.size() - buffer.pending(), reader.fault()};
  }
  return {0, reader.fault()};
}

TEST(MessageReaderTest, DataDoesNotEndAtADotAfterAnOverLongLineWithABareLineFeed) {
  // Else a client could end the data where a relay that passes bare LFs on sees none, and slip
  // a second message in behind it.
  const std::string smuggled = "MAIL FROM:<x@example.org>\r\nRCPT TO:<y@example.org>\r\n";
  // The long line ends in a bare LF, so the first "." is an ordinary line. The two commands after
  // it are read as message text, and the final "." follows a CR LF line and ends the data.
  const std::string bytes = "Subject: a\r\n\r\n" + std::string(1500, 'x') + "\n.\r\n" + smuggled +
                            ".\r\n";
  const Framed r = ReadFramed(bytes);
  EXPECT_EQ(r.data_length, bytes.size()) << "only the last CR LF \".\" CR LF ends the data";
  EXPECT_EQ(r.fault, Fault::kBareLineEnd);
}

TEST(MessageReaderTest, DataEndsAtTheDotAfterAnOverLongLineWithCrLf) {
  const std::string bytes = "Subject: a\r\n\r\n" + std::string(1500, 'x') + "\r\n.\r\nQUIT\r\n";
  const Framed r = ReadFramed(bytes);
  // The six bytes of "QUIT\r\n" stay in the buffer for the session to read as its next command.
  EXPECT_EQ(r.data_length, bytes.size() - 6);
  EXPECT_EQ(r.fault, Fault::kLineTooLong);
}

// The "." that ends the data is not counted.
TEST(MessageReaderTest, SizeCountsCrLfAndUnstuffedText) {
  const Result r = Read({{"a"}, {"..b"}, {"."}});
  EXPECT_EQ(r.size, 3u + 4u);  // "a\r\n" and ".b\r\n"
}

}  // namespace
}  // namespace vorlyn::smtpd
