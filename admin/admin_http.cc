#include "admin/admin_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vorlyn::admin {
namespace {

using Clock = HttpServer::Clock;
// How often parked polls are asked whether they are ready and deadlines are checked, so either can
// be noticed about this much late.
constexpr std::chrono::milliseconds kTick{50};
constexpr std::chrono::milliseconds kAcceptPause{100};
// After an error answer the connection stays open a little while the rest of the request is
// read and dropped, so that the client reads the answer instead of a reset.
constexpr std::chrono::milliseconds kLinger{1000};
// A refused client that sends more than this is cut off before kLinger has passed.
constexpr size_t kMaxDropped = 1024 * 1024;
constexpr std::chrono::seconds kFailureReportInterval{60};

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The body repeats the status line's words, such as "404 Not Found" and a line end.
HttpResponse ErrorResponse(int status) {
  HttpResponse res;
  res.Text(status, std::to_string(status) + " " + Reason(status));
  return res;
}

// Sends what the socket takes now (a short error answer fits any socket buffer) and closes.
void SendAndClose(int fd, const std::string& text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

bool IsLoopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) return true;
    // 127.0.0.0/8 mapped into IPv6.
    return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr) && a.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

// ---- the server -----------------------------------------------------------------------------

struct HttpServer::Connection {
  enum class State {
    kReading,  // the request is arriving
    kParked,   // a long poll waiting for its answer
    kWriting,  // the event thread writes an answer
    kClosing,  // answered with an error; what the client still sends is dropped
  };
  int fd = -1;
  State state = State::kReading;
  Clock::time_point accepted;
  Clock::time_point deadline;  // for the request, the parked poll's answer, the writing, the drain
  std::string data;            // what arrived; while writing, the answer
  size_t written = 0;
  HttpRequest request;
  const Route* route = nullptr;
  size_t dropped = 0;
  size_t head_size = 0;  // once the head is complete
  size_t content_length = 0;
};

HttpServer::HttpServer(HttpLimits limits,
                       std::vector<std::pair<std::string, std::string>> default_headers)
    : limits_(limits), default_headers_(std::move(default_headers)) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Public(std::string path, std::string content_type, std::string body) {
  HttpResponse res;
  res.content_type = std::move(content_type);
  res.body = std::move(body);
  if (res.body.empty() && res.content_type.empty()) res.status = 204;
  routes_.push_back(Route{"GET", std::move(path), nullptr, nullptr, Serialize(res), false});
}

void HttpServer::PublicGet(std::string path, Handler handler) {
  routes_.push_back(Route{"GET", std::move(path), std::move(handler), nullptr, {}, true});
}

void HttpServer::Get(std::string path, Handler handler, Ready ready) {
  routes_.push_back(Route{"GET", std::move(path), std::move(handler), std::move(ready), {}, false});
}

void HttpServer::Post(std::string path, Handler handler) {
  routes_.push_back(Route{"POST", std::move(path), std::move(handler), nullptr, {}, false});
}

// Takes a numeric address only; a colon means IPv6, so "::1" works while "localhost" and "[::1]"
// do not. Returns the port in use, which the system picks when port is 0, or 0 with error set. The
// threads start last, so a failure leaves just descriptors to close.
uint16_t HttpServer::Start(const std::string& address, uint16_t port, std::string* error) {
  const bool v6 = address.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) length = 0;
    else length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) length = 0;
    else length = sizeof *a;
  }
  if (length == 0) {
    *error = "not an address: " + address;
    return 0;
  }
  // Non-blocking, so that EventLoop can accept until the backlog is empty and then go on.
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (listen_fd_ < 0 ||
      ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      ::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    Stop();
    return 0;
  }
  const uint16_t bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  event_thread_ = std::thread([this] { EventLoop(); });
  return bound;
}

// The order matters. The event thread is joined before the queue is closed, so no request arrives
// after that; the workers are joined before the descriptors go. A second call finds nothing left
// to join or close, which lets the destructor call it again.
void HttpServer::Stop() {
  stopping_ = true;
  Wake();
  if (event_thread_.joinable()) event_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_closed_ = true;
  }
  jobs_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Makes poll return at once. Only the arrival counts, not the byte; when the pipe is full the
// write fails, but then a wake-up is pending anyway.
void HttpServer::Wake() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)::write(wake_[1], &byte, 1);
  }
}

const HttpServer::Route* HttpServer::FindRoute(const HttpRequest& request, int* status) const {
  *status = 404;
  // Goes on after a path match with another method, since a later route may have the same path and
  // the right method. 405 remains only if none does.
  for (const Route& route : routes_) {
    if (route.path != request.path) continue;
    if (route.method == request.method) return &route;
    *status = 405;
  }
  return nullptr;
}

void HttpServer::EventLoop() {
  Clock::time_point accept_paused_until{};
  Clock::time_point next_failure_report{};
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    fds.clear();
    polled.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    const bool accepting = now >= accept_paused_until;
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    for (Connection& c : connections_) {
      const bool writing = c.state == Connection::State::kWriting;
      fds.push_back({c.fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
      polled.push_back(&c);
    }
    const int timeout = connections_.empty() && accepting ? 1000 : static_cast<int>(kTick.count());
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(kTick);
      continue;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) break;
    // The open connections first, then newcomers: a request that has arrived is taken in
    // before anyone new can push its connection out.
    for (size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      if (!fds[i + 2].revents || c.fd < 0) continue;
      if (c.state == Connection::State::kWriting) {
        WriteSome(c);
      } else {
        Read(c);
      }
    }
    if (fds[1].revents) Accept(&accept_paused_until, &next_failure_report);
    CheckTimes();
    // Closed here, or handed to a worker (which closes it and counts it off open_).
    connections_.remove_if([](const Connection& c) { return c.fd < 0; });
  }
  for (Connection& c : connections_) {
    if (c.fd < 0) continue;
    if (c.state == Connection::State::kReading || c.state == Connection::State::kParked) {
      SendAndClose(c.fd, Serialize(ErrorResponse(503)));
    } else {
      ::close(c.fd);
    }
    --open_;
  }
  connections_.clear();
}

void HttpServer::Accept(Clock::time_point* accept_paused_until,
                        Clock::time_point* next_failure_report) {
  // A few at a time, so that a flood of newcomers cannot push out a connection whose
  // request is arriving before the event thread has read it.
  constexpr int kAcceptBatch = 16;
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: wait a little instead of spinning on the backlog.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        const int error = errno;
        *accept_paused_until = Clock::now() + kAcceptPause;
        if (accept_failure_ && Clock::now() >= *next_failure_report) {
          *next_failure_report = Clock::now() + kFailureReportInterval;
          accept_failure_(std::string("cannot accept a connection: ") + std::strerror(error) +
                          " (accepting pauses; reported once a minute)");
        }
      }
      return;
    }
    // Beyond the limit a newcomer gets 503 at once and holds nothing, unless another
    // connection may make room.
    if (open_.load() >= limits_.max_connections && !MakeRoom()) {
      SendAndClose(fd, Serialize(ErrorResponse(503)));
      continue;
    }
    ++open_;
    Connection c;
    c.fd = fd;
    c.accepted = Clock::now();
    c.deadline = c.accepted + limits_.request_time;
    c.request.loopback_peer = IsLoopback(peer);
    connections_.push_back(std::move(c));
    // What the client sent along with its connection is read now.
    Read(connections_.back());
  }
}

bool HttpServer::MakeRoom() {
  // First one that has had its error answer and is only being drained; else the one that
  // has been reading its request or having an answer written longest, so that idle or slow
  // clients cannot keep out one that sends its request at once. Parked polls and requests
  // with a worker stay: the gate trusted them.
  Connection* victim = nullptr;
  for (Connection& c : connections_) {
    if (c.fd >= 0 && c.state == Connection::State::kClosing) {
      victim = &c;
      break;
    }
  }
  for (Connection& c : connections_) {
    if (victim) break;
    if (c.fd < 0 || c.state == Connection::State::kParked) continue;
    victim = &c;  // the list is in the order of accepting
  }
  if (!victim) return false;
  if (victim->state == Connection::State::kReading) {
    SendAndClose(victim->fd, Serialize(ErrorResponse(503)));
    victim->fd = -1;
    --open_;
  } else {
    Close(*victim);
  }
  return true;
}

void HttpServer::Close(Connection& c) {
  ::close(c.fd);
  c.fd = -1;
  --open_;
}

void HttpServer::Read(Connection& c) {
  char buffer[4096];
  const size_t most = limits_.max_head + limits_.max_body;
  const size_t room = c.data.size() < most ? most - c.data.size() : 0;
  const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, room + 1), 0);
  const bool closing = c.state == Connection::State::kClosing;
  if (n > 0 && closing) c.dropped += static_cast<size_t>(n);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || c.dropped > kMaxDropped) {
    Close(c);
    return;
  }
  // A parked poll's extra bytes are dropped.
  if (n < 0 || closing || c.state == Connection::State::kParked) return;
  c.data.append(buffer, static_cast<size_t>(n));
  if (c.head_size == 0) {
    // The head is read again only when a line has ended or it passed its limit, so that a
    // client sending a byte at a time costs no more than one sending lines.
    if (!std::memchr(buffer, '\n', static_cast<size_t>(n)) && c.data.size() <= limits_.max_head) {
      return;
    }
    const HeadCheck check = ParseRequestHead(c.data, limits_, &c.request);
    if (check.status == 0) return;
    if (check.status != 200) {
      Refuse(c, check.status);
      return;
    }
    c.head_size = check.head_size;
    c.content_length = check.content_length;
  }
  if (c.data.size() < c.head_size + c.content_length) return;
  Complete(c);
}

void HttpServer::Complete(Connection& c) {
  c.request.body = c.data.substr(c.head_size, c.content_length);
  c.data.clear();
  c.data.shrink_to_fit();
  HttpResponse res;
  const Admission admission = gate_ ? gate_(c.request, res) : Admission::kTrusted;
  if (admission == Admission::kAnswered) return Write(c, Serialize(res));
  int status = 0;
  const Route* route = FindRoute(c.request, &status);
  if (route && !route->handler) return Write(c, route->answer);
  if (route && route->on_event_thread) {
    HttpResponse answer;
    try {
      route->handler(c.request, answer);
    } catch (...) {
      answer = ErrorResponse(500);
    }
    return Write(c, Serialize(answer));
  }
  if (admission != Admission::kTrusted) return Write(c, Serialize(res));
  if (!route) return Write(c, Serialize(ErrorResponse(status)));
  if (route->ready && !route->ready(c.request)) {
    const size_t parked =
        std::count_if(connections_.begin(), connections_.end(), [](const Connection& o) {
          return o.fd >= 0 && o.state == Connection::State::kParked;
        });
    if (parked < limits_.max_parked) {
      c.state = Connection::State::kParked;
      c.route = route;
      c.deadline = Clock::now() + limits_.long_poll;
      return;
    }
    // Too many waiting: answered now, as a poll that timed out would be.
  }
  Job job;
  job.fd = c.fd;
  job.route = route;
  job.request = std::move(c.request);
  c.fd = -1;  // the worker closes it
  Dispatch(std::move(job));
}

void HttpServer::Write(Connection& c, std::string text) {
  c.state = Connection::State::kWriting;
  c.data = std::move(text);
  c.written = 0;
  c.deadline = Clock::now() + limits_.write_time;
  WriteSome(c);
}

void HttpServer::WriteSome(Connection& c) {
  while (c.written < c.data.size()) {
    const ssize_t n = ::send(c.fd, c.data.data() + c.written, c.data.size() - c.written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the rest when the client has read
    } else {
      Close(c);
      return;
    }
  }
  ::shutdown(c.fd, SHUT_WR);
  Close(c);
}

void HttpServer::CheckTimes() {
  const Clock::time_point now = Clock::now();
  for (Connection& c : connections_) {
    if (c.fd < 0) continue;
    switch (c.state) {
      case Connection::State::kParked:
        if (now >= c.deadline || c.route->ready(c.request)) {
          Job job;
          job.fd = c.fd;
          job.route = c.route;
          job.request = std::move(c.request);
          c.fd = -1;
          Dispatch(std::move(job));
        }
        break;
      case Connection::State::kReading:
        if (now >= c.deadline) Refuse(c, 408);
        break;
      case Connection::State::kWriting:
      case Connection::State::kClosing:
        if (now >= c.deadline) Close(c);
        break;
    }
  }
}

void HttpServer::Refuse(Connection& c, int status) {
  const std::string text = Serialize(ErrorResponse(status));
  (void)::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c.fd, SHUT_WR);
  c.state = Connection::State::kClosing;
  c.deadline = Clock::now() + kLinger;
  c.data.clear();
  c.data.shrink_to_fit();
}

// Takes over job.fd in either case: a worker gets it, or, with the queue full or closed, it is
// answered 503 and closed here. The job is moved only on success, so its descriptor is still valid
// below, where the lock is no longer held.
void HttpServer::Dispatch(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!jobs_closed_ && jobs_.size() < limits_.max_queued) {
      jobs_.push_back(std::move(job));
      jobs_cv_.notify_one();
      return;
    }
  }
  SendAndClose(job.fd, Serialize(ErrorResponse(503)));
  --open_;
}

void HttpServer::WorkerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      jobs_cv_.wait(lock, [this] { return jobs_closed_ || !jobs_.empty(); });
      // Checked after the wait, so a worker leaves only when the queue is both closed and empty,
      // and requests accepted before Stop still get their answers.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Outside the lock, so one slow handler does not keep the other workers from taking jobs.
    Answer(job);
  }
}

void HttpServer::Answer(Job& job) {
  // No route means that the event thread has already filled in the response, from the gate or as
  // an error.
  if (job.route) {
    try {
      job.route->handler(job.request, job.response);
    } catch (...) {
      // An exception leaving a worker's thread function would end the whole process. The response
      // is replaced as a whole, so nothing half-built by the handler is sent.
      job.response = ErrorResponse(500);
    }
  }
  Finish(job.fd, job.response);
}

// Sends, closes the socket and gives back its place in open_. The socket does not block, so a full
// send buffer shows as EAGAIN and is waited out with poll.
void HttpServer::Finish(int fd, const HttpResponse& response) {
  const std::string text = Serialize(response);
  // The whole answer within write_time, however slowly the client reads.
  const Clock::time_point deadline = Clock::now() + limits_.write_time;
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // What remains of the one deadline, not a fresh timeout per piece: with 10 s allowed and 7 s
      // used, poll waits at most 3 s more. A client that takes too long gets a cut-off answer.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      continue;
    }
    break;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  --open_;
}

// Names and values are written unchanged, so they must contain no line breaks. The length is
// always that of the body; handlers should not add their own Content-Length or Connection header,
// as it would appear twice.
std::string HttpServer::Serialize(const HttpResponse& response) const {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     Reason(response.status) + "\r\n";
  for (const auto& [name, value] : default_headers_) text += name + ": " + value + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  if (!response.content_type.empty()) text += "Content-Type: " + response.content_type + "\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  text += response.body;
  return text;
}

}  // namespace vorlyn::admin
