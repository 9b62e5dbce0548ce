/*
 * Runs DNS lookups for A and TXT records through c-ares, blocking the calling thread until each
 * name has its answer or the shared time limit is reached. The public lookups lead to LookupMany,
 * which takes a channel with Acquire, starts one query per name and drives c-ares from a loop
 * around WaitForSockets. c-ares calls OnAnswer or OnTxtAnswer, which fill the QueryState of one
 * name, and the results go back in the order of the names. Threads share the pool of idle
 * channels, whose lock is not held while a query runs.
 */
#include "addons/dravix/ares_resolver.h"

#include <ares.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "addons/dravix/socket_wait.h"

namespace vorlyn::dravix {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypeSoa = 6;
constexpr int kTries = 3;
// Channels are kept for their settings (servers, time-outs) so that a lookup need not read
// the system's resolver configuration again. Each lookup still gets a socket of its own, and
// with it a random source port: a channel closes its sockets when it has no query left.
constexpr size_t kMaxIdleChannels = 8;
constexpr size_t kDnsHeaderSize = 12;

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// DNS numbers are big-endian, so the bytes 7F 00 00 02 give 0x7F000002. Each of the upper bytes is
// widened before its shift, since a top byte of 0x80 or more shifted by 24 does not fit a signed
// int.
uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Moves *pos past the (possibly compressed) name there; false when the message is malformed.
bool SkipName(const unsigned char* msg, int len, int* pos) {
  char* name = nullptr;
  long used = 0;
  // The whole message is passed because a compressed name can point back into an earlier part.
  // used counts only the bytes at *pos, so a lone two-byte pointer moves *pos by 2 however long
  // the name it stands for.
  if (*pos >= len || ares_expand_name(msg + *pos, msg, len, &name, &used) != ARES_SUCCESS) {
    return false;
  }
  ares_free_string(name);
  *pos += static_cast<int>(used);
  return *pos <= len;
}

// The time to live of a negative answer: the smaller of the SOA record's own TTL and its
// minimum field, from the authority section. False when the answer carries no SOA.
bool NegativeTtl(const unsigned char* msg, int len, uint32_t* ttl) {
  // c-ares can report a status without any message, so a null or short buffer must end here,
  // before the counts in the header are read.
  if (msg == nullptr || len < static_cast<int>(kDnsHeaderSize)) return false;
  const int questions = Read16(msg + 4);
  const int answers = Read16(msg + 6);
  const int authorities = Read16(msg + 8);
  int pos = static_cast<int>(kDnsHeaderSize);
  for (int i = 0; i < questions; ++i) {
    // A question is a name followed by two bytes of type and two of class.
    if (!SkipName(msg, len, &pos) || pos + 4 > len) return false;
    pos += 4;
  }
  for (int i = 0; i < answers + authorities; ++i) {
    // After its name a record has type (2 bytes), class (2), TTL (4) and data length (2): ten
    // bytes, with the TTL at offset 4 and the length at 8.
    if (!SkipName(msg, len, &pos) || pos + 10 > len) return false;
    const uint16_t type = Read16(msg + pos);
    const uint32_t record_ttl = Read32(msg + pos + 4);
    const int rdlength = Read16(msg + pos + 8);
    pos += 10;
    if (pos + rdlength > len) return false;
    // The answer records are walked only to find where the authority section starts; an SOA among
    // them does not count.
    if (i >= answers && type == kTypeSoa) {
      int rdata = pos;
      // SOA data is two names and then five 32-bit numbers, the minimum being the last, at offset
      // 16. A record TTL of 900 with a minimum of 300 gives 300.
      if (!SkipName(msg, len, &rdata) || !SkipName(msg, len, &rdata) || rdata + 20 > len) {
        return false;
      }
      *ttl = std::min(record_ttl, Read32(msg + rdata + 16));
      return true;
    }
    pos += rdlength;
  }
  return false;
}

// c-ares holds the address of one of these per query. Both callbacks set done whatever the status,
// because the loop in LookupMany ends by itself only when it is set for every name.
struct QueryState {
  bool done = false;
  LookupResult result;
};

constexpr int kTypeTxt = 16;
// The longest TXT text kept.
constexpr size_t kTxtMax = 450;

// A missing name, an empty answer and a reply that does not parse all count as kNoRecord; other
// error statuses become kFailure. kAddress means here that result.txt holds text.
void OnTxtAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  QueryState& state = *static_cast<QueryState*>(arg);
  state.done = true;
  LookupResult& result = state.result;
  result.kind = LookupResult::Kind::kNoRecord;
  if (status != ARES_SUCCESS) {
    if (status != ARES_ENODATA && status != ARES_ENOTFOUND) {
      result.kind = LookupResult::Kind::kFailure;
      result.error = ares_strerror(status);
    }
    return;
  }
  ares_txt_ext* records = nullptr;
  if (ares_parse_txt_reply_ext(abuf, alen, &records) != ARES_SUCCESS) return;
  // The first record: its strings, joined.
  for (ares_txt_ext* r = records; r != nullptr; r = r->next) {
    // DNS splits a long text into strings of at most 255 bytes; record_start marks where the next
    // TXT record begins.
    if (r != records && r->record_start) break;
    // Two strings of 255 bytes add 255 and then min(255, 450 - 255) = 195. The inner min keeps the
    // unsigned subtraction from wrapping.
    result.txt.append(reinterpret_cast<const char*>(r->txt),
                      std::min(r->length, kTxtMax - std::min(kTxtMax, result.txt.size())));
  }
  ares_free_data(records);
  if (!result.txt.empty()) result.kind = LookupResult::Kind::kAddress;
}

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  QueryState& state = *static_cast<QueryState*>(arg);
  state.done = true;
  LookupResult& result = state.result;
  if (status == ARES_SUCCESS) {
    ares_addrttl records[kMaxRecordsRead];
    int count = static_cast<int>(kMaxRecordsRead);
    // count goes in as the room in records and comes back as the number filled, so a longer answer
    // is cut to kMaxRecordsRead.
    status = ares_parse_a_reply(abuf, alen, nullptr, records, &count);
    if (status == ARES_SUCCESS && count > 0) {
      result.kind = LookupResult::Kind::kAddress;
      result.addresses.clear();
      int32_t ttl = records[0].ttl;
      for (int i = 0; i < count; ++i) {
        unsigned char bytes[4];
        // ipaddr is in network byte order; Read32 over its bytes gives the same number on any
        // machine, the form that Judge takes apart with shifts.
        std::memcpy(bytes, &records[i].ipaddr, sizeof bytes);
        result.addresses.push_back(Read32(bytes));
        // The answer lives only as long as its shortest-lived record: TTLs of 300 and 60 give 60.
        ttl = std::min(ttl, records[i].ttl);
      }
      result.ttl_seconds = static_cast<uint32_t>(std::max(ttl, 0));
      result.has_ttl = true;
      return;
    }
    // A reply with no A record in it, for instance only an alias, takes the no-record path below
    // instead of passing for a failure.
    if (status == ARES_SUCCESS) status = ARES_ENODATA;
  }
  if (status == ARES_ENODATA || status == ARES_ENOTFOUND) {
    result.kind = LookupResult::Kind::kNoRecord;
    result.has_ttl = NegativeTtl(abuf, alen, &result.ttl_seconds);
    return;
  }
  result.kind = LookupResult::Kind::kFailure;
  result.error = ares_strerror(status);
}

// Rounds up, so that 0 means the deadline has been reached: 0.3 ms left gives 1. A deadline in the
// past gives 0, not a negative number.
int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

struct AresResolver::Channel {
  ares_channel channel = nullptr;
};

// library_ready_ stays true only when both steps succeed. When c-ares fails, the sockets are
// stopped here, as the destructor then skips both.
AresResolver::AresResolver(std::string servers, int timeout_ms)
    : servers_(std::move(servers)), timeout_ms_(std::max(timeout_ms, 1)) {
  library_ready_ = StartSockets();
  if (library_ready_ && ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
    StopSockets();
    library_ready_ = false;
  }
}

// Undoes the set-up in reverse: channels, then c-ares, then the sockets. It takes no lock and sees
// only idle channels, so every lookup must have returned first.
AresResolver::~AresResolver() {
  for (Channel* c : idle_) {
    ares_destroy(c->channel);
    delete c;
  }
  if (library_ready_) {
    ares_library_cleanup();
    StopSockets();
  }
}

AresResolver::Channel* AresResolver::Acquire(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Channel* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  if (!library_ready_) {
    *error = "the c-ares library did not initialise";
    return nullptr;
  }
  ares_options options{};
  // A limit of 3000 ms gives each try a time-out of 1000 ms to start from; the deadline in
  // LookupMany bounds the whole in any case.
  options.timeout = std::max(timeout_ms_ / kTries, 1);
  options.tries = kTries;
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (status != ARES_SUCCESS) {
    *error = std::string("cannot set up a resolver channel: ") + ares_strerror(status);
    return nullptr;
  }
  if (!servers_.empty()) {
    status = ares_set_servers_ports_csv(channel, servers_.c_str());
    if (status != ARES_SUCCESS) {
      // No Channel owns the handle yet, so it has to be destroyed here.
      ares_destroy(channel);
      *error = "cannot use resolver " + servers_ + ": " + ares_strerror(status);
      return nullptr;
    }
  }
  return new Channel{channel};
}

// The channel must have no open query, as a query's callback argument points into the LookupMany
// call that made it. A channel that finds the pool full is destroyed after the lock is let go.
void AresResolver::Release(Channel* c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdleChannels) {
      idle_.push_back(c);
      return;
    }
  }
  ares_destroy(c->channel);
  delete c;
}

LookupResult AresResolver::LookupA(const std::string& name) {
  return LookupManyA({name}).front();
}

std::vector<LookupResult> AresResolver::LookupManyA(const std::vector<std::string>& names) {
  return LookupMany(names, kTypeA);
}

std::vector<LookupResult> AresResolver::LookupManyTxt(const std::vector<std::string>& names) {
  return LookupMany(names, kTypeTxt);
}

std::vector<LookupResult> AresResolver::LookupMany(const std::vector<std::string>& names,
                                                   int type) {
  std::string error;
  Channel* c = Acquire(&error);
  // Every name gets the same failure, so results match names by index here too, and front() in
  // LookupA has an element.
  if (c == nullptr) {
    LookupResult failed;
    failed.error = error;
    return std::vector<LookupResult>(names.size(), failed);
  }
  // One channel runs every query at once; each finishes on its own answer.
  std::vector<QueryState> states(names.size());
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeout_ms_);
  // c-ares keeps &states[i] until the callback runs, which can be within ares_query itself, so
  // states has its full size beforehand and must not be resized.
  for (size_t i = 0; i < names.size(); ++i) {
    ares_query(c->channel, names[i].c_str(), kClassIn, type,
               type == kTypeTxt ? OnTxtAnswer : OnAnswer, &states[i]);
  }
  const auto all_done = [&] {
    return std::all_of(states.begin(), states.end(), [](const QueryState& s) { return s.done; });
  };
  // Ends the queries still open with error, keeping the answers already in.
  const auto give_up = [&](const std::string& why) {
    // The cancelled callbacks set done as well, so the names already answered must be noted before
    // ares_cancel; afterwards the two kinds look alike.
    std::vector<bool> answered;
    for (const QueryState& s : states) answered.push_back(s.done);
    ares_cancel(c->channel);  // calls OnAnswer with ARES_ECANCELLED for each open query
    for (size_t i = 0; i < states.size(); ++i) {
      if (answered[i]) continue;
      states[i].result = LookupResult{};
      states[i].result.error = why;
    }
  };

  std::vector<WatchedSocket> watched;
  while (!all_done()) {
    const int left_ms = MillisecondsUntil(deadline);
    if (left_ms == 0) {
      give_up("no answer within " + std::to_string(timeout_ms_) + " ms");
      break;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // The sockets in use can change as queries are retried or finish, so they are asked for anew
    // in each round.
    const int bits = ares_getsock(c->channel, sockets, ARES_GETSOCK_MAXNUM);
    watched.clear();
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const bool read = ARES_GETSOCK_READABLE(bits, i);
      const bool write = ARES_GETSOCK_WRITABLE(bits, i);
      if (!read && !write) continue;
      watched.push_back(WatchedSocket{static_cast<intptr_t>(sockets[i]), read, write});
    }
    timeval max_wait{left_ms / 1000, (left_ms % 1000) * 1000};
    timeval wait{};
    // Picks the earlier of the time left and the next retry that c-ares has due.
    const timeval* next = ares_timeout(c->channel, &max_wait, &wait);
    // Rounds up: 1500 microseconds wait 2 ms. Rounding down could wake just before the retry is
    // due and spin with waits of 0.
    const int wait_ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    if (!WaitForSockets(watched, wait_ms)) {
      give_up("waiting for the resolver's sockets failed");
      break;
    }
    bool any = false;
    for (const WatchedSocket& w : watched) {
      if (!w.readable && !w.writable) continue;
      any = true;
      ares_process_fd(c->channel,
                      w.readable ? static_cast<ares_socket_t>(w.socket) : ARES_SOCKET_BAD,
                      w.writable ? static_cast<ares_socket_t>(w.socket) : ARES_SOCKET_BAD);
    }
    if (!any) ares_process_fd(c->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
  }
  // By now every query has been answered or cancelled, which Release needs.
  Release(c);
  std::vector<LookupResult> results;
  results.reserve(states.size());
  for (QueryState& s : states) results.push_back(std::move(s.result));
  return results;
}

}  // namespace vorlyn::dravix
