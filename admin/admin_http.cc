/*
 * Serves small HTTP requests with one event thread and a pool of workers. The event thread
 * accepts, reads and parses, then passes a complete request together with its socket to a queue
 * guarded by mu_; a worker runs the route's handler, sends the answer and closes, so no connection
 * carries a second request. A route with a ready test can be parked on the event thread until it
 * is ready or its time is up. Routes, gate and default headers are read without a lock and must be
 * set before Start. Stop ends the event thread first and then lets the workers empty the queue.
 */
#include "admin/admin_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <memory>

namespace vorlyn::admin {
namespace {

using Clock = std::chrono::steady_clock;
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

// ASCII only and independent of the locale, which is what header names need.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding in one pass. A percent sign without two hex digits after it stays as it is:
// "a%20b+c%zz" gives "a b c%zz", and a "%4" at the end is kept.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of name in an "a=1&b=2" text; false when it is not there.
bool FindParam(std::string_view text, std::string_view name, std::string* value) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names and values are decoded only after the split, so an encoded "%26" inside a value does
    // not end the pair. The first match wins, and a name without "=" counts as present with an
    // empty value.
    if (FormDecode(pair.substr(0, eq)) != name) continue;
    if (value) *value = eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
    return true;
  }
  return false;
}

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

}  // namespace

// ---- requests and responses -----------------------------------------------------------------

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualIgnoringCase(key, name)) return value;
  }
  return std::string();
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualIgnoringCase(header.first, name)) return true;
  }
  return false;
}

bool HttpRequest::HasParam(std::string_view name) const {
  return FindParam(query, name, nullptr) ||
         (method == "POST" && FindParam(body, name, nullptr));
}

// The query wins over the body, and the body is searched for POST alone. The result is empty both
// for a missing and for an empty parameter; HasParam tells which.
std::string HttpRequest::Param(std::string_view name) const {
  std::string value;
  if (FindParam(query, name, &value)) return value;
  if (method == "POST" && FindParam(body, name, &value)) return value;
  return std::string();
}

void HttpResponse::Text(int code, const std::string& text) {
  status = code;
  content_type = "text/plain; charset=utf-8";
  body = text + "\n";
}

// Adds a Location header without removing an earlier one, so call it once per response.
void HttpResponse::Redirect(const std::string& location, int code) {
  status = code;
  headers.emplace_back("Location", location);
}

// Checks data from its start on each call and keeps nothing between calls. EventLoop takes status
// 0 as "read on", 200 as a complete head and anything else as the error to answer. Limits are
// tested on incomplete data too, so an overlong line is refused without waiting for its end. The
// request is filled in only once the blank line has arrived, and may be partly filled when an
// error comes back.
HeadCheck ParseRequestHead(std::string_view data, const HttpLimits& limits, HttpRequest* request) {
  HeadCheck check;
  // The request line.
  const size_t first_end = data.find("\r\n");
  if (first_end == std::string_view::npos) {
    if (data.size() > limits.max_request_line) check.status = 414;
    return check;
  }
  if (first_end > limits.max_request_line) {
    check.status = 414;
    return check;
  }
  // For "GET / HTTP/1.1", "A: b" and the blank line, first_end is 14 and end is 20. The header
  // lines then stop at 22, which keeps the last one's CR LF, and the head is 24 bytes long.
  const size_t end = data.find("\r\n\r\n");
  const size_t head_end = end == std::string_view::npos ? data.size() : end + 2;
  // Header lines seen so far: each within its limit, and not too many.
  size_t count = 0;
  for (size_t at = first_end + 2; at < head_end;) {
    const size_t eol = data.find("\r\n", at);
    const size_t line_end = eol == std::string_view::npos || eol > head_end ? head_end : eol;
    if (line_end - at > limits.max_header_line) {
      check.status = 431;
      return check;
    }
    // The last line is still arriving: its length so far has been checked, but it is not counted
    // yet.
    if (eol == std::string_view::npos) break;
    if (++count > limits.max_header_count) {
      check.status = 431;
      return check;
    }
    at = eol + 2;
  }
  if (end == std::string_view::npos) {
    if (data.size() > limits.max_head) check.status = 431;
    return check;
  }
  if (end + 4 > limits.max_head) {
    check.status = 431;
    return check;
  }
  check.head_size = end + 4;

  const std::string_view line = data.substr(0, first_end);
  // Exactly two spaces are allowed: in "GET /a HTTP/1.1" they stand at 3 and 6, and the target
  // lies between them. A third space is an error, not part of the version.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    check.status = 400;
    return check;
  }
  const std::string_view version = line.substr(sp2 + 1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only targets that begin with a slash are taken, so "*" and full URLs get 400.
  if ((version != "HTTP/1.1" && version != "HTTP/1.0") || target.empty() || target[0] != '/') {
    check.status = 400;
    return check;
  }
  request->method = std::string(line.substr(0, sp1));
  const size_t question = target.find('?');
  // The path stays as sent, without percent decoding, and FindRoute compares it exactly. The query
  // is decoded later, by FindParam.
  request->path = std::string(target.substr(0, question));
  request->query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  request->headers.clear();
  for (size_t at = first_end + 2; at < end + 2;) {
    const size_t eol = data.find("\r\n", at);
    const std::string_view field = data.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos || field[0] == ' ' || field[0] == '\t') {
      check.status = 400;  // no name, or an obsolete folded line
      return check;
    }
    request->headers.emplace_back(std::string(field.substr(0, colon)),
                                  std::string(Trim(field.substr(colon + 1))));
  }
  if (request->HasHeader("Transfer-Encoding")) {
    check.status = 501;  // forms are small: a length, never chunks
    return check;
  }
  if (request->HasHeader("Content-Length")) {
    const std::string text = request->Header("Content-Length");
    size_t length = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole value must be digits: "12a" stops before its end, "-1" and an empty value do not
    // parse, and a number too large for size_t reports a range error. All get 400.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
      check.status = 400;
      return check;
    }
    if (length > limits.max_body) {
      check.status = 413;
      return check;
    }
    // At most max_body by now, so adding it to the head size in EventLoop cannot overflow with
    // sensible limits.
    check.content_length = length;
  } else if (request->method == "POST") {
    check.status = 411;
    return check;
  }
  check.status = 200;
  return check;
}

// ---- the server -----------------------------------------------------------------------------

struct HttpServer::Connection {
  // Owned by this connection until it is closed or moved into a Job; -1 marks an entry to remove
  // at the end of the round.
  int fd = -1;
  Clock::time_point deadline;  // for the request; for a parked poll, its answer
  std::string data;
  HttpRequest request;
  // Set only while parked; points into routes_.
  const Route* route = nullptr;
  bool parked = false;
  bool closing = false;  // answered with an error; what the client still sends is dropped
  size_t dropped = 0;
  size_t head_size = 0;  // once the head is complete
  size_t content_length = 0;
};

HttpServer::HttpServer(HttpLimits limits,
                       std::vector<std::pair<std::string, std::string>> default_headers)
    : limits_(limits), default_headers_(std::move(default_headers)) {}

HttpServer::~HttpServer() { Stop(); }

// A null ready means the route is answered at once. Connections and jobs keep pointers into
// routes_, so adding a route while the server runs could move the vector under them.
void HttpServer::Get(std::string path, Handler handler, Ready ready) {
  routes_.push_back(Route{"GET", std::move(path), std::move(handler), std::move(ready)});
}

void HttpServer::Post(std::string path, Handler handler) {
  routes_.push_back(Route{"POST", std::move(path), std::move(handler), nullptr});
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
  // A list, because polled holds pointers to its entries while new ones are appended. Entries are
  // erased only at the end of a round for the same reason.
  std::list<Connection> connections;
  Clock::time_point accept_paused_until{};
  Clock::time_point next_failure_report{};
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    fds.clear();
    polled.clear();
    // The order is fixed: the wake pipe is 0, the listener 1 and polled[i] is i + 2.
    fds.push_back({wake_[0], POLLIN, 0});
    const bool accepting = now >= accept_paused_until;
    // poll ignores a negative descriptor, so a paused listener keeps its place and reports
    // nothing.
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    for (Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      polled.push_back(&c);
    }
    const bool any_parked = std::any_of(connections.begin(), connections.end(),
                                        [](const Connection& c) { return c.parked; });
    // With no connections there is no deadline to watch and a long sleep will do; Stop still gets
    // through by the wake pipe.
    const int timeout = connections.empty() && accepting ? 1000 : static_cast<int>(kTick.count());
    if (::poll(fds.data(), fds.size(), any_parked ? static_cast<int>(kTick.count()) : timeout) < 0 &&
        errno != EINTR) {
      std::this_thread::sleep_for(kTick);
      continue;
    }
    if (fds[0].revents) {
      char drain[64];
      // Reads until the pipe is empty, or poll would keep returning at once for the same bytes.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) break;
    // New connections: beyond the limit they get 503 at once and hold nothing.
    if (fds[1].revents) {
      for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // Out of descriptors or memory: wait a little instead of spinning on the backlog.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
              errno != ECONNABORTED) {
            const int error = errno;
            accept_paused_until = Clock::now() + kAcceptPause;
            if (accept_failure_ && Clock::now() >= next_failure_report) {
              next_failure_report = Clock::now() + kFailureReportInterval;
              accept_failure_(std::string("cannot accept a connection: ") + std::strerror(error) +
                              " (accepting pauses; reported once a minute)");
            }
          }
          break;
        }
        if (open_.load() >= limits_.max_connections) {
          // Full: the connection that has been reading its request longest makes room, so
          // that idle clients cannot keep out one that sends its request at once. When all
          // are answered or parked polls, the newcomer is turned away.
          Connection* oldest = nullptr;
          // Every connection gets the same request_time when accepted, so the earliest deadline
          // belongs to the one that has been reading longest.
          for (Connection& c : connections) {
            if (c.fd >= 0 && !c.parked && !c.closing && (!oldest || c.deadline < oldest->deadline)) {
              oldest = &c;
            }
          }
          if (!oldest) {
            SendAndClose(fd, Serialize(ErrorResponse(503)));
            continue;
          }
          SendAndClose(oldest->fd, Serialize(ErrorResponse(503)));
          oldest->fd = -1;
          --open_;
        }
        ++open_;
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + limits_.request_time;
        connections.push_back(std::move(c));
      }
    }
    // Reading.
    for (size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      if (!fds[i + 2].revents) continue;
      char buffer[4096];
      const size_t most = limits_.max_head + limits_.max_body;
      const size_t room = c.data.size() < most ? most - c.data.size() : 0;
      // Reads at most one byte past what the limits still allow: with 100 bytes of room, up to
      // 101. With no room left it still reads one, so the socket does not stay readable for ever.
      const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, room + 1), 0);
      if (n > 0 && c.closing) c.dropped += static_cast<size_t>(n);
      // A client that closes gets no answer, and a parked poll is given up this way too.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || c.dropped > kMaxDropped) {
        ::close(c.fd);
        c.fd = -1;
        --open_;
        continue;
      }
      if (n < 0 || c.parked || c.closing) continue;  // a parked poll's extra bytes are dropped
      c.data.append(buffer, static_cast<size_t>(n));
      if (c.head_size == 0) {
        // The head is read again only when a line has ended or it passed its limit, so that a
        // client sending a byte at a time costs no more than one sending lines.
        if (!std::memchr(buffer, '\n', static_cast<size_t>(n)) && c.data.size() <= limits_.max_head) {
          continue;
        }
        const HeadCheck check = ParseRequestHead(c.data, limits_, &c.request);
        if (check.status == 0) continue;
        if (check.status != 200) {
          Refuse(c, check.status);
          continue;
        }
        c.head_size = check.head_size;
        c.content_length = check.content_length;
      }
      // Once head_size is set, later reads skip the parsing and only wait here for the rest of the
      // body.
      if (c.data.size() < c.head_size + c.content_length) continue;
      // Cut to the declared length; bytes after it are dropped, as the connection closes after
      // this answer.
      c.request.body = c.data.substr(c.head_size, c.content_length);
      c.data.clear();
      c.data.shrink_to_fit();
      HttpResponse res;
      int status = 0;
      Job job;
      job.fd = c.fd;
      // The gate sees each complete request before any route does. When it returns true, its
      // response is sent as it stands; otherwise what it wrote to res is discarded. It runs on the
      // event thread, so a slow gate holds up all connections.
      if (gate_ && gate_(c.request, res)) {
        job.response = std::move(res);
      } else if (const Route* route = FindRoute(c.request, &status)) {
        // ready also runs on the event thread, here and again in each round while the poll is
        // parked, so it must be quick.
        if (route->ready && !route->ready(c.request)) {
          const size_t parked = std::count_if(connections.begin(), connections.end(),
                                              [](const Connection& o) { return o.parked; });
          if (parked < limits_.max_parked) {
            c.parked = true;
            c.route = route;
            c.deadline = Clock::now() + limits_.long_poll;
            continue;
          }
          // Too many waiting: answered now, as a poll that timed out would be.
        }
        job.route = route;
      } else {
        job.response = ErrorResponse(status);
      }
      job.request = std::move(c.request);
      // The job owns the socket from here; this entry must not close it.
      c.fd = -1;
      Dispatch(std::move(job));
    }
    // Parked polls whose answer is ready, and requests out of time.
    const Clock::time_point later = Clock::now();
    for (Connection& c : connections) {
      if (c.fd < 0) continue;
      if (c.parked) {
        // At the deadline the handler runs just as it does when ready, so it has to give a useful
        // answer even if nothing has changed.
        if (later >= c.deadline || c.route->ready(c.request)) {
          Job job;
          job.fd = c.fd;
          job.route = c.route;
          job.request = std::move(c.request);
          c.fd = -1;
          Dispatch(std::move(job));
        }
      } else if (later >= c.deadline && c.closing) {
        ::close(c.fd);
        c.fd = -1;
        --open_;
      } else if (later >= c.deadline) {
        // Answers 408 and starts the short linger; the branch above closes the connection when
        // that ends.
        Refuse(c, 408);
      }
    }
    // Closed here, or handed to a worker (which closes it and counts it off open_).
    connections.remove_if([](const Connection& c) { return c.fd < 0; });
  }
  // Whatever is still being read or parked at shutdown gets 503; requests already queued are left
  // to the workers.
  for (Connection& c : connections) {
    SendAndClose(c.fd, Serialize(ErrorResponse(503)));
    --open_;
  }
}

// Answers without closing. The sending side is shut so that the client sees the end of the answer,
// while EventLoop keeps reading and dropping until kLinger or kMaxDropped is reached.
void HttpServer::Refuse(Connection& c, int status) {
  const std::string text = Serialize(ErrorResponse(status));
  (void)::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c.fd, SHUT_WR);
  c.closing = true;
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
