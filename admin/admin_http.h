// The admin page's HTTP server: one listening socket, one request per connection. One event
// thread accepts, reads each request under fixed limits (request line, header lines and their
// count, body, and the time the whole request may take), passes it through the gate, and
// parks long polls; a few workers answer the requests that the gate trusts. Everything else
// (the gate's refusals, errors, and the constant public answers) the event thread writes
// itself without waiting, so clients without a credential never take a worker or a place in
// its queue, however many they are. Connections, queued requests and parked polls are
// bounded, so idle, slow or many clients cannot hold the workers or grow the memory.
// Start() and Stop() from one thread; handlers run on the workers, the gate and ready() on
// the event thread.
#ifndef VORLYN_ADMIN_ADMIN_HTTP_H_
#define VORLYN_ADMIN_ADMIN_HTTP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorlyn::admin {

struct HttpRequest {
  std::string method;
  std::string path;   // the target before "?", as sent
  std::string query;  // after "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  bool loopback_peer = false;  // the connection comes from a loopback address

  // The first header of that name (any case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // A parameter of the query or, for a form body, of the body (percent-decoded, "+" a space).
  bool HasParam(std::string_view name) const;
  std::string Param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void Text(int code, const std::string& text);  // text/plain, a line end added
};

// What the gate made of a complete request.
enum class Admission {
  kAnswered,  // the gate answered (a short refusal): its response is sent as it is
  kPublic,    // no credential: the public answers are served, and the gate's response (a
              // short refusal) to anything else
  kTrusted,   // a valid credential: every route, handlers on the workers
};

struct HttpLimits {
  size_t max_request_line = 4096;
  size_t max_header_line = 4096;
  size_t max_header_count = 64;
  size_t max_head = 16 * 1024;  // request line and header lines together
  size_t max_body = 64 * 1024;
  std::chrono::milliseconds request_time{10000};  // from accept to the whole request
  size_t max_connections = 64;  // open at once, reading, parked or being answered
  size_t workers = 4;
  size_t max_queued = 32;       // complete trusted requests waiting for a worker
  size_t max_parked = 32;       // long polls waiting for their answer
  std::chrono::milliseconds long_poll{20000};
  std::chrono::milliseconds write_time{5000};  // for the whole answer
};

// What the reading of a request head found; kOk or the status to answer with.
struct HeadCheck {
  int status = 0;  // 0: incomplete so far; 200: complete head; else the error status
  size_t head_size = 0;     // with the blank line, when complete
  size_t content_length = 0;
};
// Checks the head at the start of data against the limits; the request fields are filled when
// the head is complete. Exposed for tests.
HeadCheck ParseRequestHead(std::string_view data, const HttpLimits& limits, HttpRequest* request);

class HttpServer {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // A long poll's test, run on the event thread: true when the answer should be made now.
  using Ready = std::function<bool(const HttpRequest&)>;

  HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> default_headers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Runs on the event thread for every complete request before routing; its answers must be
  // short (they are written without waiting). Without a gate every request is trusted.
  void Gate(std::function<Admission(const HttpRequest&, HttpResponse&)> gate) {
    gate_ = std::move(gate);
  }
  // A GET answered with constant content to any request the gate lets through; the event
  // thread writes it (as far as the client takes it within write_time).
  void Public(std::string path, std::string content_type, std::string body);
  // A GET answered to any request the gate lets through, made on the event thread: it must
  // be quick and its answer short (health checks).
  void PublicGet(std::string path, Handler handler);
  // Routes for trusted requests, answered on the workers.
  void Get(std::string path, Handler handler, Ready ready = nullptr);
  void Post(std::string path, Handler handler);
  // Told when accepting fails for want of descriptors or memory; at most once a minute.
  void OnAcceptFailure(std::function<void(const std::string&)> report) {
    accept_failure_ = std::move(report);
  }

  // Binds address:port (0: a free port) and starts the threads. The port, or 0 and *error.
  uint16_t Start(const std::string& address, uint16_t port, std::string* error);
  void Stop();

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;     // null for a public answer
    Ready ready;
    std::string answer;  // a public route's whole answer, made once
    bool on_event_thread = false;  // a public route answered by its handler
  };
  struct Connection;
  struct Job {
    int fd = -1;
    HttpRequest request;
    const Route* route = nullptr;  // null: answer with response as it is
    HttpResponse response;
  };

  void EventLoop();
  // The event thread's parts; they act on connections_.
  void Accept(Clock::time_point* accept_paused_until, Clock::time_point* next_failure_report);
  bool MakeRoom();                  // closes one connection for a newcomer; false when none may go
  void Read(Connection& c);
  void Complete(Connection& c);     // a whole request has arrived
  void Write(Connection& c, std::string text);  // an answer the event thread writes itself
  void WriteSome(Connection& c);
  void CheckTimes();                // parked polls that are ready, and what is out of time
  void Close(Connection& c);
  void Dispatch(Job job);  // to a worker, or 503 when too many wait
  void Refuse(Connection& c, int status);  // error answer, then linger
  void WorkerLoop();
  void Answer(Job& job);
  void Finish(int fd, const HttpResponse& response);
  const Route* FindRoute(const HttpRequest& request, int* status) const;
  std::string Serialize(const HttpResponse& response) const;
  void Wake();

  const HttpLimits limits_;
  const std::vector<std::pair<std::string, std::string>> default_headers_;
  std::function<Admission(const HttpRequest&, HttpResponse&)> gate_;
  std::vector<Route> routes_;
  std::function<void(const std::string&)> accept_failure_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread event_thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> open_{0};  // connections accepted and not yet closed
  std::list<Connection> connections_;  // the event thread's own

  std::mutex mu_;
  std::condition_variable jobs_cv_;
  // Guarded by mu_.
  std::deque<Job> jobs_;
  bool jobs_closed_ = false;
};

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_HTTP_H_
