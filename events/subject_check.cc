#include "events/subject_check.h"

#include <string>

#include "plugin/addons.h"
#include "lists/message_subjects.h"
#include "lists/subject_filter.h"
#include "lists/subject_watch.h"
#include "settings/settings.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

// Only UTF-* and ISO-* encoded words are decoded; the test runs on the upper-cased line, so
// "=?utf-8?" counts too.
bool HasDecodableWord(std::string_view line) {
  const std::u16string upper = support::UpperCaseStr(support::Widen(line));
  return upper.find(u"=?UTF") != std::u16string::npos ||
         upper.find(u"=?ISO") != std::u16string::npos;
}

// The line with its encoded words decoded by the tracker, or as it came when the tracker is
// absent or the line has none it decodes.
std::string DecodedLine(std::string_view raw) {
  std::string line(raw);
  if (!HasDecodableWord(line)) return line;
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return line;
  // The result belongs to the tracker: copy it before anything else calls it.
  const char* decoded = quorrel->InlineDecode(line.c_str());
  if (decoded == nullptr) return line;
  std::string text(decoded);
  // An encoded word may hold a line break (=0D=0A); the subject stays one line.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

bool SubjectIsSpam(Session& session) {
  const std::string line = DecodedLine(session.line());
  session.Note(line);
  const std::string subject = lists::NormaliseSubject(line);
  if (lists::SubjectFilterMatch(subject)) return true;
  // A message is one sighting of a subject, however many Subject lines repeat it.
  if (subject.empty() || !lists::FirstInMessage(session.record().TransactionId, subject)) {
    return false;
  }
  // An IPv6 client counts as the same client across its network.
  switch (lists::SubjectWatchCheck(subject, settings::ClientKey(session.client_ip()))) {
    case lists::SubjectSighting::kIgnored:
      return false;
    case lists::SubjectSighting::kNew:
      session.Note("New subject line added to watch list.");
      return false;
    case lists::SubjectSighting::kCounted:
      session.Note("Watch counter incremented for subject line.");
      return false;
    case lists::SubjectSighting::kSpam:
      session.Note("Probably spam, subject added to Vorlyn filter.");
      return true;
  }
  return false;
}

bool SubjectKnownToFilter(Session& session) {
  return lists::SubjectFilterMatch(lists::NormaliseSubject(DecodedLine(session.line())));
}

}  // namespace vorlyn::events
