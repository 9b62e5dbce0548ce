#include "lists/subject_filter.h"

#include <mutex>
#include <utility>

#include "host/host_services.h"
#include "platform/files.h"
#include "support/text.h"

namespace vorlyn::lists {
namespace {

constexpr char kSignatureFile[] = "smtpspam.sig";
// Shorter signatures match only an equal subject, so that a short word does not catch
// every subject that happens to contain it.
constexpr size_t kSubstringMinLength = 5;

struct SubjectFilter {
  std::mutex mu;  // the filter lock
  // Guarded by mu. Never holds an empty entry.
  std::vector<std::string> entries;
};

SubjectFilter& Filter() {
  static SubjectFilter filter;
  return filter;
}

void Replace(std::vector<std::string> entries) {
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> lock(filter.mu);
  filter.entries.swap(entries);
}

}  // namespace

void LoadSpamSignatures() {
  std::string contents;
  if (!platform::ReadWholeFile(kSignatureFile, &contents)) {
    ResetSubjectFilter();
    host::WriteLog(host::kLogGeneral, host::kPriorityDetail, "Vorlyn: No spam signatures found");
    return;
  }
  // The file's lines replace the list, so that a second start-up does not repeat them.
  std::vector<std::string> entries;
  for (std::string_view line : support::SplitLines(contents)) {
    if (!line.empty()) entries.emplace_back(line);
  }
  Replace(std::move(entries));
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo, "Vorlyn: Spam signatures found");
}

bool SubjectFilterMatch(std::string_view subject) {
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> lock(filter.mu);
  for (const std::string& signature : filter.entries) {
    if (signature.size() < kSubstringMinLength ? subject == signature
                                               : subject.find(signature) != subject.npos) {
      return true;
    }
  }
  return false;
}

void SubjectFilterAdd(std::string_view subject) {
  if (subject.empty()) return;
  // The list is saved one entry per line: a line break or NUL inside an entry would come
  // back as several signatures.
  std::string entry(subject);
  for (char& c : entry) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> lock(filter.mu);
  filter.entries.push_back(std::move(entry));
}

std::vector<std::string> SubjectFilterEntries() {
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> lock(filter.mu);
  return filter.entries;
}

void ReplaceSubjectFilter(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return entry.empty(); });
  Replace(std::move(entries));
}

void ResetSubjectFilter() { Replace({}); }

}  // namespace vorlyn::lists
