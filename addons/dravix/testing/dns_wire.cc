#include "addons/dravix/testing/dns_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vorlyn::dravix::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// DNS sends numbers high byte first: 0x0100 becomes 01 00.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

std::vector<uint8_t> BuildDnsQuery(uint16_t id, const std::string& name, uint16_t type) {
  std::vector<uint8_t> out;
  Put16(out, id);
  Put16(out, 0x0100);  // RD
  // The four counts of the header: one question, then no answer, authority or additional records.
  Put16(out, 1);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  size_t start = 0;
  // Each label is written as its length and its bytes, without the dots: "a.bc" becomes 1 a 2 b c,
  // and the zero below ends the name. A trailing dot adds nothing.
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  Put16(out, type);
  Put16(out, 1);
  return out;
}

int ReplyCode(const std::vector<uint8_t>& reply) {
  // The fixed DNS header is 12 bytes long.
  if (reply.size() < 12) return -1;
  return reply[3] & 0x0F;
}

UdpDnsClient::UdpDnsClient(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_in addr = Loopback(port);
  // Connecting a UDP socket sends nothing. It fixes the peer, so that send needs no address,
  // datagrams from elsewhere are dropped and a closed port shows up as a socket error.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

UdpDnsClient::~UdpDnsClient() {
  if (fd_ >= 0) close(fd_);
}

bool UdpDnsClient::Exchange(const std::vector<uint8_t>& query, int timeout_ms,
                            std::vector<uint8_t>* reply) {
  if (fd_ < 0 || query.size() < 2) return false;
  if (send(fd_, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) {
    return false;
  }
  // One deadline covers the whole wait, so replies with another id, such as late ones to an
  // earlier query, are skipped without extending it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t buffer[1500];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A time-out or an interrupted wait goes back to the deadline check, which decides whether to
    // go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return false;  // e.g. nothing listens on the port
    if (n >= 2 && buffer[0] == query[0] && buffer[1] == query[1]) {
      reply->assign(buffer, buffer + n);
      return true;
    }
  }
}

// The system picks a UDP port, which stays bound while TCP is tried on the same number. Both
// sockets are closed before returning, so another process can still take the port and callers must
// be ready to retry.
uint16_t FindFreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (udp < 0) return 0;
    if (bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(udp);
      continue;
    }
    const uint16_t port = ntohs(addr.sin_port);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in tcp_addr = Loopback(port);
    const bool tcp_free =
        tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&tcp_addr), sizeof tcp_addr) == 0;
    if (tcp >= 0) close(tcp);
    close(udp);
    if (tcp_free) return port;
  }
  return 0;
}

}  // namespace vorlyn::dravix::testing
