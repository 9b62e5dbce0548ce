/*
 * Answers DNS queries over UDP from a table that tests can change while the server runs. The
 * thread started by the constructor runs Serve, which receives packets, has Answer build each
 * reply and queues it with the time it is due. Because delayed replies wait in that queue, one
 * slow answer doesn't hold up the others. The table, the counters and the silent flag are shared
 * with the calling threads under mu_, while stop_ is atomic.
 */
#include "addons/dravix/testing/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vorlyn::dravix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Only the low 16 bits are kept, high byte first. Put32 builds on this by writing the upper half
// and then the lower.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void PutName(std::vector<uint8_t>& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

}  // namespace

// Each reply carries its own destination, since queries from several clients can be waiting at
// once.
struct FakeDnsServer::Outgoing {
  Clock::time_point due;
  sockaddr_in to;
  std::vector<uint8_t> bytes;
};

FakeDnsServer::FakeDnsServer() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is zero, so the system picks a free one and getsockname reads it back.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once the socket and port are set. After a failure above there is no
  // thread and port_ stays 0.
  thread_ = std::thread([this] { Serve(); });
}

FakeDnsServer::~FakeDnsServer() {
  stop_.store(true);
  // Join comes before close, since Serve uses the socket until it returns. It sees the stop flag
  // within about 20 ms, its longest wait, and drops replies still queued.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::string FakeDnsServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Names must be given in lower case without a trailing dot, because Answer looks them up in that
// form. A second call for a name replaces its answer.
void FakeDnsServer::Set(const std::string& name, const FakeAnswer& answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[name] = answer;
}

void FakeDnsServer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = silent;
}

int FakeDnsServer::Queries(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Looking up with find leaves the map unchanged for a name that was never asked.
  const auto it = queries_.find(name);
  return it == queries_.end() ? 0 : it->second;
}

int FakeDnsServer::TotalQueries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

void FakeDnsServer::Serve() {
  std::vector<Outgoing> outgoing;
  uint8_t buffer[1500];
  while (!stop_.load()) {
    const Clock::time_point now = Clock::now();
    // Replies that are due go out first. erase returns the next element, so the iterator moves on
    // only when an entry is kept.
    for (auto it = outgoing.begin(); it != outgoing.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr*>(&it->to),
             sizeof it->to);
      it = outgoing.erase(it);
    }
    // The wait shrinks to the earliest due reply: with replies due in 50 and 7 ms it goes from 20
    // to 20 and then 7. The cap of 20 ms keeps the stop flag checked.
    int wait_ms = 20;
    for (const Outgoing& o : outgoing) {
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(o.due - now);
      wait_ms = std::clamp(static_cast<int>(until.count()), 0, wait_ms);
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    int delay_ms = 0;
    std::optional<std::vector<uint8_t>> reply = Answer(buffer, static_cast<size_t>(n), &delay_ms);
    if (!reply) continue;
    // Even a reply without delay goes through the queue and leaves on the next pass of the loop.
    outgoing.push_back(
        Outgoing{Clock::now() + std::chrono::milliseconds(delay_ms), from, std::move(*reply)});
  }
}

std::optional<std::vector<uint8_t>> FakeDnsServer::Answer(const uint8_t* packet, size_t size,
                                                          int* delay_ms) {
  if (size < 12 || (packet[2] & 0x80) != 0) return std::nullopt;  // not a query
  // The question: labels (queries use no compression), type, class.
  size_t pos = 12;
  std::string name;
  while (pos < size && packet[pos] != 0) {
    const size_t len = packet[pos];
    // Lengths above 63 are compression pointers or reserved forms. The second test makes sure that
    // the label and the byte after it lie inside the packet.
    if (len > 63 || pos + 1 + len >= size) return std::nullopt;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < len; ++i) {
      const char c = static_cast<char>(packet[pos + 1 + i]);
      // DNS names match regardless of case, so the lookup key is lower-cased. The reply copies the
      // question from the packet and keeps the case the client sent.
      name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    pos += 1 + len;
  }
  // The closing zero, type and class take five bytes. For "a.b" the zero is at offset 16, so the
  // packet needs at least 21 bytes.
  if (pos + 5 > size) return std::nullopt;
  const size_t question_end = pos + 5;
  const uint16_t qtype = static_cast<uint16_t>(packet[pos + 1] << 8 | packet[pos + 2]);

  FakeAnswer answer;
  // A name missing from the table keeps this code, NXDOMAIN.
  answer.rcode = 3;
  {
    // The answer is copied so that the reply can be built without the lock. Queries are counted
    // before the silent check, so unanswered ones count too.
    std::lock_guard<std::mutex> lock(mu_);
    ++queries_[name];
    ++total_;
    if (silent_) return std::nullopt;
    if (auto it = answers_.find(name); it != answers_.end()) answer = it->second;
  }
  if (answer.silent) return std::nullopt;
  *delay_ms = answer.delay_ms;

  // Another query type for a known name gets its response code without records.
  const bool with_records = answer.rcode == 0 && qtype == 1;
  const size_t ancount = with_records ? answer.addresses.size() : 0;
  const bool with_soa = ancount == 0 && answer.soa_minimum.has_value();
  std::vector<uint8_t> out;
  out.push_back(packet[0]);
  out.push_back(packet[1]);
  out.push_back(static_cast<uint8_t>(0x80 | (packet[2] & 0x01)));     // QR, RD as asked
  out.push_back(static_cast<uint8_t>(0x80 | (answer.rcode & 0x0F)));  // RA, rcode
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(ancount));
  Put16(out, with_soa ? 1 : 0);
  Put16(out, 0);
  out.insert(out.end(), packet + 12, packet + question_end);
  for (size_t i = 0; i < ancount; ++i) {
    // The two top bits mark a compression pointer and the rest is the offset, 12, where the
    // question starts right after the header.
    Put16(out, 0xC00C);  // the question's name
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, answer.ttl);
    Put16(out, 4);
    Put32(out, answer.addresses[i]);
  }
  if (with_soa) {
    Put16(out, 0xC00C);
    Put16(out, 6);
    Put16(out, 1);
    Put32(out, answer.ttl);
    // The record data is built apart because its length goes before it: 14 and 22 bytes for the
    // names and 20 for the numbers, 56 in all.
    std::vector<uint8_t> rdata;
    PutName(rdata, "ns.fake.test");
    PutName(rdata, "hostmaster.fake.test");
    Put32(rdata, 1);      // serial
    Put32(rdata, 3600);   // refresh
    Put32(rdata, 600);    // retry
    Put32(rdata, 86400);  // expire
    Put32(rdata, *answer.soa_minimum);
    Put16(out, static_cast<uint32_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
  }
  return out;
}

}  // namespace vorlyn::dravix::testing
