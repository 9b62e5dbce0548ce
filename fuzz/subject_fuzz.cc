// Subject normalisation, the filter match and the watch list on any Subject line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lists/subject_filter.h"
#include "lists/subject_watch.h"

// The subject size is unconstrained, so empty input and embedded NUL bytes reach the normaliser
// too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs once, on the first input, so later inputs meet the same three
  // filter entries.
  static const bool seeded = [] {
    vorlyn::lists::ReplaceSubjectFilter({"Sale", "Cheap watches", "x"});
    return true;
  }();
  (void)seeded;
  static unsigned runs = 0;
  // Watch state carries over between inputs until runs 4096, 8192 and so on.
  if (++runs % 4096 == 0) vorlyn::lists::ResetSubjectWatch();
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string subject = vorlyn::lists::NormaliseSubject(line);
  // Normalising must not lengthen the line; the abort makes a breach a crash.
  if (subject.size() > line.size()) std::abort();
  (void)vorlyn::lists::SubjectFilterMatch(subject);
  (void)vorlyn::lists::SubjectWatchCheck(subject, "192.0.2.1");
  return 0;
}
