#include "hostkit/decision_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "support/text.h"

namespace vorlyn::hostkit {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr uint32_t kRefBits = 20;
constexpr uint32_t kRefMask = (1u << kRefBits) - 1;
// Odd, so that multiplying by it permutes the numbers below 2^20.
constexpr uint32_t kRefMultiplier = 0x9E3B5;
constexpr uint32_t kRefOffset = 0x5A3C7;
// The first field of every line: the format of the rest.
constexpr std::string_view kVersion = "1";
constexpr size_t kFixedFields = 11;

// For appending, made mode 0640 as the logs are: it names clients and senders.
std::FILE* OpenForAppending(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) ::close(fd);
  return file;
}


void Cut(std::string* text) {
  if (text->size() > DecisionLog::kMaxField) text->resize(DecisionLog::kMaxField);
}

void AppendEscaped(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: out->push_back(c);
    }
  }
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out->push_back('\\'); break;
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Reads one file's lines into *out (oldest first), at most keep of the newest.
size_t ReadFile(const std::string& path, size_t keep, std::deque<Decision>* out,
                size_t* skipped) {
  std::ifstream in(path, std::ios::binary);
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    Decision d;
    if (!DecisionLog::Decode(line, &d)) {
      ++*skipped;
      continue;
    }
    out->push_back(std::move(d));
    if (out->size() > keep) out->pop_front();
  }
  return lines;
}

}  // namespace

bool DecisionFilter::Matches(const Decision& d) const {
  if (from_ms != 0 && d.time_ms < from_ms) return false;
  if (to_ms != 0 && d.time_ms > to_ms) return false;
  if (!kind.empty() && d.kind != kind) return false;
  if (!support::ContainsLowerAscii(d.client, client) || !support::ContainsLowerAscii(d.sender, sender) ||
      !support::ContainsLowerAscii(d.rule, rule)) {
    return false;
  }
  if (!recipient.empty() &&
      std::none_of(d.recipients.begin(), d.recipients.end(),
                   [this](const std::string& r) { return support::ContainsLowerAscii(r, recipient); })) {
    return false;
  }
  if (text.empty()) return true;
  const std::string ref = DecisionLog::NormalizeRef(text);
  if (!ref.empty() && ref == d.ref) return true;
  for (const std::string* field : {&d.client, &d.helo, &d.sender, &d.rule, &d.reply}) {
    if (support::ContainsLowerAscii(*field, text)) return true;
  }
  return std::any_of(d.recipients.begin(), d.recipients.end(),
                     [this](const std::string& r) { return support::ContainsLowerAscii(r, text); });
}

DecisionLog::~DecisionLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string DecisionLog::RefFor(uint32_t seq) {
  uint32_t n = ((seq & kRefMask) * kRefMultiplier + kRefOffset) & kRefMask;
  std::string ref(4, '0');
  for (int i = 3; i >= 0; --i) {
    ref[static_cast<size_t>(i)] = kAlphabet[n & 31];
    n >>= 5;
  }
  return ref;
}

std::string DecisionLog::NormalizeRef(std::string_view text) {
  // "ref 7KQ2" as quoted from a log line is taken as well.
  if (text.size() > 4 && support::ContainsLowerAscii(text.substr(0, 4), "ref ")) text.remove_prefix(4);
  if (text.size() != 4) return {};
  std::string ref;
  for (char c : text) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'I' || u == 'L') u = '1';
    if (u == 'O') u = '0';
    if (std::strchr(kAlphabet, u) == nullptr || u == '\0') return {};
    ref.push_back(u);
  }
  return ref;
}

std::string DecisionLog::Encode(const Decision& d) {
  std::string line(kVersion);
  const auto field = [&line](std::string_view text) {
    line.push_back('\t');
    AppendEscaped(&line, text);
  };
  field(std::to_string(d.seq));
  field(std::to_string(d.time_ms));
  field(d.kind);
  field(std::string(d.observed ? "o" : "") + (d.blacklisted ? "b" : "") +
        (d.observed || d.blacklisted ? "" : "-"));
  field(d.stage);
  field(d.client);
  field(d.helo);
  field(d.sender);
  field(d.rule);
  field(d.reply);
  for (const std::string& r : d.recipients) field(r);
  return line;
}

bool DecisionLog::Decode(std::string_view line, Decision* d) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (parts.size() < kFixedFields || parts[0] != kVersion) return false;
  if (parts.size() > kFixedFields + kMaxRecipients) return false;
  Decision out;
  std::string flags;
  if (!ParseNumber(parts[1], &out.seq) || !ParseNumber(parts[2], &out.time_ms)) return false;
  std::string* const texts[] = {&out.kind, &flags,     &out.stage, &out.client,
                                &out.helo, &out.sender, &out.rule, &out.reply};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (!Unescape(parts[3 + i], texts[i]) || texts[i]->size() > kMaxField) return false;
  }
  for (size_t i = kFixedFields; i < parts.size(); ++i) {
    std::string r;
    if (!Unescape(parts[i], &r) || r.size() > kMaxField) return false;
    out.recipients.push_back(std::move(r));
  }
  if (out.kind.empty() || flags.empty()) return false;
  out.observed = flags.find('o') != std::string::npos;
  out.blacklisted = flags.find('b') != std::string::npos;
  out.ref = RefFor(out.seq);
  *d = std::move(out);
  return true;
}

bool DecisionLog::Open(const std::string& path, size_t* skipped, std::string* error,
                       std::function<void(const std::string&)> report) {
  std::lock_guard<std::mutex> lock(mu_);
  *skipped = 0;
  path_ = path;
  report_ = std::move(report);
  std::deque<Decision> loaded;
  ReadFile(path + ".1", capacity_, &loaded, skipped);
  file_lines_ = ReadFile(path, capacity_, &loaded, skipped);
  for (Decision& d : loaded) {
    next_seq_ = std::max(next_seq_, d.seq + 1);
    Keep(std::move(d));
  }
  if (capacity_ == 0) return true;
  file_ = OpenForAppending(path);
  if (file_ == nullptr) {
    *error = "cannot open " + path + " for appending: " + std::strerror(errno);
    return false;
  }
  return true;
}

void DecisionLog::Keep(Decision d) {
  if (capacity_ == 0) return;
  if (ring_.size() >= capacity_) ring_.pop_front();
  ring_.push_back(std::move(d));
}

void DecisionLog::Rotate() {
  std::fclose(file_);
  file_ = nullptr;
  const std::string old = path_ + ".1";
  if (std::rename(path_.c_str(), old.c_str()) != 0 && report_) {
    report_("cannot rename " + path_ + " to " + old + ": " + std::strerror(errno));
  }
  file_lines_ = 0;
  file_ = OpenForAppending(path_);
  if (file_ == nullptr && report_) {
    report_("cannot open " + path_ + " for appending: " + std::strerror(errno));
  }
}

std::string DecisionLog::Record(Decision d) {
  if (capacity_ == 0) return {};
  for (std::string* text : {&d.kind, &d.stage, &d.client, &d.helo, &d.sender, &d.rule, &d.reply})
    Cut(text);
  if (d.recipients.size() > kMaxRecipients) {
    // The last ones are kept: at "rcpt" the refused recipient is the last.
    d.recipients.erase(d.recipients.begin(),
                       d.recipients.end() - static_cast<std::ptrdiff_t>(kMaxRecipients));
  }
  for (std::string& r : d.recipients) Cut(&r);
  std::lock_guard<std::mutex> lock(mu_);
  d.seq = next_seq_++;
  d.ref = RefFor(d.seq);
  std::string ref = d.ref;
  if (!path_.empty()) {
    if (file_ != nullptr && file_lines_ >= capacity_) Rotate();
    std::string line = Encode(d);
    line.push_back('\n');
    const bool ok = file_ != nullptr && std::fwrite(line.data(), 1, line.size(), file_) ==
                                            line.size() && std::fflush(file_) == 0;
    if (ok) {
      ++file_lines_;
      write_failed_ = false;
    } else if (!write_failed_) {
      write_failed_ = true;
      if (report_) report_("cannot write " + path_ + ": decisions are kept in memory only");
    }
  }
  Keep(std::move(d));
  return ref;
}

std::string DecisionLog::RecordOncePer(Decision d, int64_t window_ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::string key = d.client + '\t' + d.rule;
    auto it = coalesced_.find(key);
    if (it != coalesced_.end() && d.time_ms >= it->second && d.time_ms - it->second < window_ms) {
      return {};
    }
    if (coalesced_.size() >= kMaxCoalesced) coalesced_.clear();
    coalesced_[std::move(key)] = d.time_ms;
  }
  return Record(std::move(d));
}

DecisionLog::Page DecisionLog::Query(const DecisionFilter& filter) const {
  std::lock_guard<std::mutex> lock(mu_);
  Page page;
  page.held = ring_.size();
  for (auto it = ring_.rbegin(); it != ring_.rend(); ++it) {
    if (!filter.Matches(*it)) continue;
    ++page.matched;
    if (page.decisions.size() < filter.limit) page.decisions.push_back(*it);
  }
  return page;
}

bool DecisionLog::LastBlacklisting(std::string_view client, Decision* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = ring_.rbegin(); it != ring_.rend(); ++it) {
    if (it->blacklisted && it->client == client) {
      *out = *it;
      return true;
    }
  }
  return false;
}

std::vector<Decision> DecisionLog::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {ring_.begin(), ring_.end()};
}

size_t DecisionLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ring_.size();
}

size_t DecisionLog::MemoryBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto heap = [](const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 : size_t{0};
  };
  size_t bytes = 0;
  for (const Decision& d : ring_) {
    bytes += sizeof(Decision);
    for (const std::string* s : {&d.ref, &d.kind, &d.stage, &d.client, &d.helo, &d.sender,
                                 &d.rule, &d.reply})
      bytes += heap(*s);
    bytes += d.recipients.capacity() * sizeof(std::string);
    for (const std::string& r : d.recipients) bytes += heap(r);
  }
  return bytes;
}

std::string RuleOfEvents(const FiredEvents& events, std::string fallback) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->first == 'E') return it->second;
  }
  if (!events.empty()) return events.back().second;
  return fallback;
}

bool EventsListClient(const FiredEvents& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.first == 'E' && support::ContainsLowerAscii(e.second, "added to") &&
           support::ContainsLowerAscii(e.second, "blacklist");
  });
}

}  // namespace vorlyn::hostkit
