#include "lists/subject_filter.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "plugin/host_services.h"
#include "lists/signature_matcher.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

constexpr char kSignatureFile[] = "smtpspam.sig";
// Signatures added since the last full build go into a second, small matcher; past this many
// (or once a quarter of the big one is dead) everything is built into one again.
constexpr size_t kMaxRecent = 256;

struct Signature {
  std::string text;
  uint64_t learned_at = 0;  // clock reading; meaningful only when learned
  bool learned = false;
  // Where it is matched: the full matcher or the recent one, and its id there.
  bool in_full = false;
  uint32_t id = 0;
};

struct Snapshot {
  std::shared_ptr<SignatureMatcher> full;
  std::shared_ptr<SignatureMatcher> recent;
};

struct SubjectFilter {
  std::mutex mu;  // the lookup lock: guards snapshot only, held to copy or swap it
  Snapshot snapshot;

  std::mutex write_mu;  // serialises changes; never held by a match
  // Guarded by write_mu. Never holds an empty entry.
  std::vector<Signature> entries;
  std::shared_ptr<SignatureMatcher> full;
  std::shared_ptr<SignatureMatcher> recent;
  size_t dead_in_full = 0;
  bool full_logged = false;
};

SubjectFilter& Filter() {
  static SubjectFilter filter;
  return filter;
}

uint64_t StampOf(const Signature& s) {
  return s.learned ? s.learned_at + 1 : SignatureMatcher::kPermanent;
}

bool Expired(const Signature& s, uint64_t now, uint64_t ttl_ms) {
  return s.learned && ttl_ms != 0 && now - s.learned_at >= ttl_ms;
}

std::shared_ptr<SignatureMatcher> Build(std::vector<Signature>& entries, bool full) {
  std::vector<std::string_view> texts;
  std::vector<uint64_t> stamps;
  for (Signature& s : entries) {
    if (!full && s.in_full) continue;
    s.in_full = full;
    s.id = static_cast<uint32_t>(texts.size());
    texts.push_back(s.text);
    stamps.push_back(StampOf(s));
  }
  return std::make_shared<SignatureMatcher>(texts, stamps);
}

// Requires: write_mu held. Builds what changed and publishes it.
void Publish(SubjectFilter& filter, bool rebuild_full) {
  if (rebuild_full || filter.full == nullptr) {
    filter.full = Build(filter.entries, true);
    filter.recent = nullptr;
    filter.dead_in_full = 0;
  } else {
    filter.recent = Build(filter.entries, false);
  }
  std::lock_guard<std::mutex> lock(filter.mu);
  filter.snapshot = Snapshot{filter.full, filter.recent};
}

// Requires: write_mu held. Takes the signature out of its matcher and out of the list.
void Remove(SubjectFilter& filter, std::vector<Signature>::iterator it) {
  if (it->in_full) {
    filter.full->Kill(it->id);
    ++filter.dead_in_full;
  }
  filter.entries.erase(it);
}

// Requires: write_mu held. True when the full matcher should be rebuilt.
bool NeedsFullBuild(const SubjectFilter& filter) {
  size_t recent = 0;
  for (const Signature& s : filter.entries) recent += s.in_full ? 0 : 1;
  return recent > kMaxRecent || filter.dead_in_full > kMaxRecent + filter.entries.size() / 4;
}

// Requires: write_mu held. Drops expired learned signatures; true when any went.
bool DropExpired(SubjectFilter& filter, uint64_t now, uint64_t ttl_ms) {
  size_t dropped = 0;
  for (const Signature& s : filter.entries) {
    if (!Expired(s, now, ttl_ms)) continue;
    if (s.in_full) {
      filter.full->Kill(s.id);
      ++filter.dead_in_full;
    }
    ++dropped;
  }
  if (dropped != 0) {
    std::erase_if(filter.entries, [&](const Signature& s) { return Expired(s, now, ttl_ms); });
  }
  return dropped != 0;
}

// keep_learned: the learned signatures of the running filter that entries does not list stay,
// with their learn times (a reload must not forget what was learned since the last save).
void Replace(std::vector<Signature> entries, bool keep_learned = false) {
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> write_lock(filter.write_mu);
  if (keep_learned) {
    std::unordered_set<std::string_view> listed;
    for (const Signature& s : entries) listed.insert(s.text);
    std::vector<Signature> kept;
    for (const Signature& s : filter.entries) {
      if (!s.learned || listed.count(s.text) != 0) continue;
      Signature copy;
      copy.text = s.text;
      copy.learned = true;
      copy.learned_at = s.learned_at;
      kept.push_back(std::move(copy));
    }
    for (Signature& s : kept) entries.push_back(std::move(s));
  }
  filter.entries = std::move(entries);
  filter.full_logged = false;
  Publish(filter, true);
}

// "smtpspam.learned": learn times in seconds since 1970, by signature text.
std::unordered_map<std::string, int64_t> ReadLearnTimes() {
  std::unordered_map<std::string, int64_t> times;
  std::string contents;
  if (!platform::ReadWholeFile(kLearnedSignatureFile, &contents)) return times;
  for (std::string_view line : support::SplitLines(contents)) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= line.size()) continue;
    int64_t seconds = 0;
    bool digits = blank > 0;
    for (size_t i = 0; i < blank && digits; ++i) {
      digits = line[i] >= '0' && line[i] <= '9' && seconds < INT64_MAX / 10;
      if (digits) seconds = seconds * 10 + (line[i] - '0');
    }
    if (digits) times[std::string(line.substr(blank + 1))] = seconds;
  }
  return times;
}

int64_t UnixNow() { return support::DateTimeToUnix(support::NowLocal()); }

}  // namespace

namespace {

void ReadSpamSignatures(bool keep_learned) {
  std::string contents;
  if (!platform::ReadWholeFile(kSignatureFile, &contents)) {
    if (keep_learned) {
      Replace({}, true);
    } else {
      ResetSubjectFilter();
    }
    host::WriteLog(host::kLogGeneral, host::kPriorityDetail, "Vorlyn: No spam signatures found");
    return;
  }
  const std::unordered_map<std::string, int64_t> learn_times = ReadLearnTimes();
  const uint64_t now = support::GetTickCount64();
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  const int64_t unix_now = UnixNow();
  // The file's lines replace the list, so that a second start-up does not repeat them.
  std::vector<Signature> entries;
  for (std::string_view line : support::SplitLines(contents)) {
    if (line.empty()) continue;
    Signature s;
    s.text = std::string(line);
    if (auto it = learn_times.find(s.text); it != learn_times.end()) {
      const uint64_t age_s =
          it->second >= unix_now ? 0 : static_cast<uint64_t>(unix_now - it->second);
      const uint64_t age_ms = age_s > UINT64_MAX / 1000u ? UINT64_MAX : age_s * 1000u;
      // Expired while the plug-in was down: it goes, and never comes back as the
      // administrator's (the clock may be younger than its age, which would stretch its life).
      if (ttl != 0 && age_ms >= ttl) continue;
      s.learned = true;
      s.learned_at = now - std::min(age_ms, now);
    }
    entries.push_back(std::move(s));
  }
  Replace(std::move(entries), keep_learned);
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo, "Vorlyn: Spam signatures found");
}

}  // namespace

void LoadSpamSignatures() { ReadSpamSignatures(false); }

void ReloadSpamSignatures() { ReadSpamSignatures(true); }

bool SubjectFilterMatch(std::string_view subject) {
  SubjectFilter& filter = Filter();
  Snapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(filter.mu);
    snapshot = filter.snapshot;
  }
  const uint64_t now = support::GetTickCount64();
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  return (snapshot.full && snapshot.full->Matches(subject, now, ttl)) ||
         (snapshot.recent && snapshot.recent->Matches(subject, now, ttl));
}

namespace {

// Adds a learned signature learned at learned_at on the clock, unless it is listed already.
void AddLearned(std::string_view subject, uint64_t learned_at) {
  if (subject.empty()) return;
  // The list is saved one entry per line: a line break or NUL inside an entry would come
  // back as several signatures.
  Signature s;
  s.text = std::string(subject);
  for (char& c : s.text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  s.learned = true;
  s.learned_at = learned_at;
  const size_t limit = static_cast<size_t>(settings::LearnedSignatureLimit());
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  bool log_full = false;
  {
    SubjectFilter& filter = Filter();
    std::lock_guard<std::mutex> write_lock(filter.write_mu);
    DropExpired(filter, s.learned_at, ttl);
    for (const Signature& e : filter.entries) {
      if (e.text == s.text) return;  // learned twice at once by two threads, or listed already
    }
    size_t learned = 0;
    for (const Signature& e : filter.entries) learned += e.learned ? 1 : 0;
    if (learned >= limit) {
      log_full = !filter.full_logged;
      filter.full_logged = true;
      // By learn time: the dialog may have put them in any order.
      while (learned >= limit && learned > 0) {
        auto oldest = std::min_element(
            filter.entries.begin(), filter.entries.end(),
            [](const Signature& a, const Signature& b) {
              return a.learned != b.learned ? a.learned : a.learned_at < b.learned_at;
            });
        Remove(filter, oldest);
        --learned;
      }
    } else {
      filter.full_logged = false;
    }
    if (limit > 0) filter.entries.push_back(std::move(s));
    Publish(filter, NeedsFullBuild(filter));
  }
  if (log_full) {
    host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                   "Vorlyn: Learned subject signatures reached the limit of " +
                       std::to_string(limit) + ", the oldest learned are dropped");
  }
}

}  // namespace

void SubjectFilterAdd(std::string_view subject) { AddLearned(subject, support::GetTickCount64()); }

void SubjectFilterAddShared(std::string_view subject, uint64_t age_ms) {
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  if (ttl != 0 && age_ms >= ttl) return;
  const uint64_t now = support::GetTickCount64();
  AddLearned(subject, now - std::min(age_ms, now));
}

std::vector<std::string> SubjectFilterEntries() {
  SubjectFilter& filter = Filter();
  const uint64_t now = support::GetTickCount64();
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  std::vector<std::string> texts;
  std::lock_guard<std::mutex> write_lock(filter.write_mu);
  texts.reserve(filter.entries.size());
  for (const Signature& s : filter.entries) {
    if (!Expired(s, now, ttl)) texts.push_back(s.text);
  }
  return texts;
}

void ReplaceSubjectFilter(std::vector<std::string> texts) {
  SubjectFilter& filter = Filter();
  std::unordered_map<std::string, uint64_t> learned;
  {
    std::lock_guard<std::mutex> write_lock(filter.write_mu);
    for (const Signature& s : filter.entries) {
      if (s.learned) learned.emplace(s.text, s.learned_at);
    }
  }
  std::vector<Signature> entries;
  entries.reserve(texts.size());
  for (std::string& text : texts) {
    if (text.empty()) continue;
    Signature s;
    if (auto it = learned.find(text); it != learned.end()) {
      s.learned = true;
      s.learned_at = it->second;
    }
    s.text = std::move(text);
    entries.push_back(std::move(s));
  }
  Replace(std::move(entries));
}

std::string LearnedSignatureFileText() {
  SubjectFilter& filter = Filter();
  const uint64_t now = support::GetTickCount64();
  const uint64_t ttl = settings::LearnedSignatureLifetimeMs();
  const int64_t unix_now = UnixNow();
  std::string text;
  std::lock_guard<std::mutex> write_lock(filter.write_mu);
  for (const Signature& s : filter.entries) {
    if (!s.learned || Expired(s, now, ttl)) continue;
    const int64_t seconds = unix_now - static_cast<int64_t>((now - s.learned_at) / 1000u);
    text += std::to_string(std::max<int64_t>(seconds, 0)) + " " + s.text + "\r\n";
  }
  return text;
}

void ExpireLearnedSignatures() {
  SubjectFilter& filter = Filter();
  std::lock_guard<std::mutex> write_lock(filter.write_mu);
  if (DropExpired(filter, support::GetTickCount64(), settings::LearnedSignatureLifetimeMs())) {
    Publish(filter, NeedsFullBuild(filter));
  }
}

void ResetSubjectFilter() { Replace({}); }

}  // namespace vorlyn::lists
