/*
 * Accepts connections on one thread with an asio loop and hands the admitted ones to session
 * threads. Accept() arms a listener, OnAccept() sorts out errors, Admit() chooses between a
 * session and a refusal, and Start() passes the Job to an idle or new Worker, whose Work() loop
 * runs it. Both sides share workers_, idle_, active_ and stopping_ under mu_; threads are joined
 * with mu_ released, since they need it to end. Listen() comes before Run(), which finishes
 * through Stop(), AbortAll() and Reap().
 */
#include "smtpd/server.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <csignal>

#include "hostkit/address_ranges.h"
#include "hostkit/host_log.h"
#include "hostkit/host_services.h"
#include "hostkit/short_term_blacklist.h"
#include "platform/files.h"
#include "smtpd/channel.h"
#include "smtpd/client_limits.h"
#include "smtpd/server_settings.h"
#include "support/ip_address.h"

namespace vorlyn::smtpd {
namespace {

// Steady time for the blacklist and the client limits: it does not jump when the system clock is
// set. It carries no date, so DecideTurnAway() uses the system clock instead.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The canonical text: IPv6 without a zone, an IPv4-mapped address as plain IPv4.
std::string ClientAddress(const asio::ip::address& address) {
  if (address.is_v6()) return support::FormatIPv6(address.to_v6().to_bytes());
  return address.to_string();
}

// A best-effort refusal line on a connection that gets no session: never blocks.
void TurnAway(asio::ip::tcp::socket& socket, const std::string& line) {
  asio::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(line), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace

// settings_ refers to the object env.settings points at, which therefore has to outlive the
// server. The signal sets register here, so a signal that arrives before Run() is queued for its
// async_wait. SIGHUP has its own set because its wait is armed again after each signal, while the
// stop signals are waited for once.
Server::Server(const SessionEnvironment& env)
    : env_(env), settings_(*env.settings), signals_(io_, SIGINT, SIGTERM), hangup_(io_, SIGHUP), stats_timer_(io_) {}

// Gives sessions no time to finish, unlike Run(). After a completed Run() these steps find
// stopping_ set and workers_ empty, and do nothing more.
Server::~Server() {
  Stop();
  AbortAll();
  Reap(/*all=*/true);
}

bool Server::Listen(std::string* error) {
  std::string ports;
  for (const hostkit::ListenAddress& where : settings_.listen) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(where.address, ec);
    if (ec) {
      *error = "not an address: " + where.address;
      return false;
    }
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
    const asio::ip::tcp::endpoint endpoint(address, where.port);
    acceptor->open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so ec still holds the first failure for the message
    // below.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + where.address + ":" + std::to_string(where.port) + ": " +
               ec.message();
      return false;
    }
    // Asked of the socket because a configured port 0 gets its number only from bind(). The text
    // brackets IPv6: ::1 with port 2525 becomes "[::1]:2525".
    const asio::ip::tcp::endpoint bound = acceptor->local_endpoint(ec);
    const std::string text = (address.is_v6() ? "[" + where.address + "]" : where.address) + ":" +
                             std::to_string(bound.port());
    ports += text + "\n";
    env_.host->log().Info("vorlyn-smtpd: listening on " + text);
    auto listener = std::make_unique<Listener>();
    listener->acceptor = std::move(acceptor);
    listener->pause = std::make_unique<asio::steady_timer>(io_);
    listeners_.push_back(std::move(listener));
  }
  if (!settings_.ports_file.empty() && !platform::WriteFileAtomically(settings_.ports_file, ports)) {
    env_.host->log().Failure("vorlyn-smtpd: cannot write " + settings_.ports_file);
  }
  return true;
}

void Server::Run() {
  signals_.async_wait([this](const asio::error_code& ec, int signal) {
    if (ec) return;
    env_.host->log().Info("vorlyn-smtpd: signal " + std::to_string(signal) + ", shutting down");
    Stop();
  });
  WaitForHangup();
  for (auto& listener : listeners_) Accept(*listener);
  ScheduleStats();
  // Every handler stops its own failures; this only keeps one that slipped through from
  // ending the server.
  while (true) {
    try {
      // Returns normally once Stop() has stopped the loop. After an exception from a handler,
      // run() may be called again without a restart, and pending waits are kept.
      io_.run();
      break;
    } catch (const std::exception& e) {
      env_.host->log().Failure(std::string("vorlyn-smtpd: error in the accepting loop: ") +
                               e.what());
    } catch (...) {
      env_.host->log().Failure("vorlyn-smtpd: unknown error in the accepting loop");
    }
  }

  // Stopped: let running sessions finish within the time-out, then end them.
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings_.shutdown_timeout);
  // The condition is tested first, so without sessions this returns at once. Work() signals cv_
  // after each decrement of active_.
  if (!cv_.wait_until(lock, deadline, [this] { return active_ == 0; })) {
    env_.host->log().Info("vorlyn-smtpd: ending " + std::to_string(active_) +
                          " session(s) still running");
  }
  // AbortAll() and Reap() lock mu_ themselves, and a std::mutex cannot be locked twice by one
  // thread.
  lock.unlock();
  AbortAll();
  Reap(/*all=*/true);
}

void Server::WaitForHangup() {
  hangup_.async_wait([this](const asio::error_code& ec, int) {
    if (ec) return;
    if (reload_) {
      reload_();
    } else {
      env_.host->log().Info("vorlyn-smtpd: SIGHUP ignored");
    }
    // One async_wait serves one signal, so it is armed again for the next.
    WaitForHangup();
  });
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // Set under mu_, so an idle worker cannot miss it between testing its condition and going to
    // sleep. A busy worker sees it after its session.
    stopping_ = true;
    for (Worker* idle : idle_) idle->wake.notify_one();
  }
  asio::error_code ec;
  for (auto& listener : listeners_) {
    listener->acceptor->close(ec);
    listener->pause->cancel();
  }
  stats_timer_.cancel();
  signals_.cancel(ec);
  hangup_.cancel(ec);
  io_.stop();
}

void Server::AbortAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& worker : workers_) {
    // Work() clears channel under mu_ when a session ends, so this cannot reach a channel that is
    // already gone.
    if (worker->channel) worker->channel->Abort();
  }
}

void Server::ScheduleStats() {
  WriteStats();
  stats_timer_.expires_after(std::chrono::seconds(settings_.stats_interval));
  stats_timer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) ScheduleStats();
  });
}

void Server::WriteStats() {
  if (settings_.stats_file.empty()) return;
  const std::string text = "; vorlyn-smtpd statistics, written " +
                           hostkit::LocalTimestamp().substr(0, 19) + "\n" +
                           env_.host->stats().Render();
  if (!platform::WriteFileAtomically(settings_.stats_file, text)) {
    env_.host->log().Failure("vorlyn-smtpd: cannot write " + settings_.stats_file);
  }
}

// With the 10 second interval, failures at 0, 3, 7 and 12 seconds give a line at 0 and one at 12
// ending in "(2 more since the last such line)". No timer writes the count out; it waits for the
// next failure. kind indexes throttles_: 0 is a shortage, 1 another accept error, 2 an exception.
void Server::LogThrottled(int kind, const std::string& text) {
  Throttle& t = throttles_[kind];
  const auto now = std::chrono::steady_clock::now();
  if (t.last != std::chrono::steady_clock::time_point{} && now - t.last < kLogInterval) {
    ++t.unlogged;
    return;
  }
  std::string line = text;
  if (t.unlogged > 0) {
    line += " (" + std::to_string(t.unlogged) + " more since the last such line)";
  }
  t.last = now;
  t.unlogged = 0;
  env_.host->log().Failure(line);
}

void Server::Accept(Listener& listener) {
  listener.acceptor->async_accept(
      [this, &listener](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        try {
          OnAccept(listener, ec, std::move(socket));
        } catch (const std::exception& e) {
          LogThrottled(2, std::string("vorlyn-smtpd: cannot take a connection: ") + e.what());
          // Without a new accept this listener would take no more connections.
          Accept(listener);
        }
      });
}

void Server::OnAccept(Listener& listener, const asio::error_code& ec,
                      asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;  // stopped
  // no_descriptors is the process's own limit (EMFILE); ENFILE, the system-wide one, is compared
  // by its value.
  const bool shortage = ec == asio::error::no_descriptors || ec == asio::error::no_memory ||
                        ec == asio::error::no_buffer_space ||
                        (ec.category() == asio::system_category() && ec.value() == ENFILE);
  if (shortage) {
    // The connection waits in the listen queue; taking it again at once would only fail
    // again. Pause, longer while the shortage lasts; sessions that end give descriptors back.
    listener.backoff = std::min(kMaxBackoff, std::max(kFirstBackoff, listener.backoff * 2));
    LogThrottled(0, "vorlyn-smtpd: accept failed: " + ec.message() + "; pausing new connections");
    Reap(/*all=*/false);
    // The pauses run 10, 20, 40, 80, 160, 320, 640 and then 1000 ms; an accept that succeeds sets
    // backoff to 0 again. Only this listener waits, the others keep accepting.
    listener.pause->expires_after(listener.backoff);
    listener.pause->async_wait([this, &listener](const asio::error_code& wait_ec) {
      if (!wait_ec) Accept(listener);
    });
    return;
  }
  if (ec) {
    LogThrottled(1, "vorlyn-smtpd: accept failed: " + ec.message());
  } else {
    listener.backoff = std::chrono::milliseconds(0);
    Admit(std::move(socket));
  }
  Reap(/*all=*/false);
  Accept(listener);
}

void Server::Admit(asio::ip::tcp::socket socket) {
  asio::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  const auto local = socket.local_endpoint(ec);
  if (ec) return;
  Job job;
  job.facts.client_ip = ClientAddress(remote.address());
  job.facts.local_port = local.port();
  hostkit::StatisticsStore& stats = env_.host->stats();
  const uint64_t now = NowMs();
  // The Exempt list is not asked here: it spares a client only the per-client limits further down.
  if (env_.blacklist->IsListed(job.facts.client_ip, now)) {
    stats.Update(env_.server_stats, kStatRefusedBlacklist, 1);
    const std::string reply = "421 " + settings_.host_name + " Service not available, try again later";
    DecideTurnAway(job.facts.client_ip, reply);
    TurnAway(socket, reply + "\r\n");
    return;
  }
  const bool limited =
      !(settings_.limits_skip_exempt && env_.exempt->Contains(job.facts.client_ip));
  // Held through Start(), so that active_ cannot change between the comparison with max_sessions
  // and the increment.
  std::unique_lock<std::mutex> lock(mu_);
  const char* refusal = nullptr;
  if (stopping_) {
    // Empty text, as opposed to null, means: close the connection without a reply.
    refusal = "";
  } else if (active_ >= static_cast<size_t>(settings_.max_sessions)) {
    // Refused before the per-client table sees it: a full server makes no entries there.
    stats.Update(env_.server_stats, kStatRefusedLimit, 1);
    refusal = " Too many sessions, try again later\r\n";
  } else if (limited) {
    switch (env_.limits->Admit(job.facts.client_ip, now)) {
      case ClientLimits::Admission::kAdmitted:
        // Marks a place taken in the client's count, which is given back once: by Work() after the
        // session, or below when no thread could be had.
        job.limited = true;
        break;
      case ClientLimits::Admission::kTooManySessions:
        stats.Update(env_.server_stats, kStatRefusedClientLimit, 1);
        refusal = " Too many sessions from your address, try again later\r\n";
        break;
      case ClientLimits::Admission::kTooFast:
        stats.Update(env_.server_stats, kStatRefusedClientLimit, 1);
        refusal = " Too many connections from your address, try again later\r\n";
        break;
    }
  }
  if (refusal == nullptr) {
    job.facts.id = next_id_.fetch_add(1);
    try {
      job.channel = std::make_shared<SocketChannel>(socket.native_handle());
    } catch (const std::exception&) {
      // Out of memory: the socket still owns its descriptor and gets the refusal below.
    }
    // The channel works on the same descriptor from here on; release() makes the asio socket give
    // it up, so that its destructor does not close it under the session.
    if (job.channel) socket.release(ec);
    if (!job.channel || !Start(job)) {
      stats.Update(env_.server_stats, kStatRefusedLimit, 1);
      refusal = " Out of resources, try again later\r\n";
    }
  }
  lock.unlock();
  if (refusal == nullptr) return;
  if (job.limited) env_.limits->Release(job.facts.client_ip);
  const std::string line = *refusal ? "421 " + settings_.host_name + refusal : std::string();
  // After release() the asio socket has no descriptor, so the refusal has to go through the
  // channel.
  if (job.channel) {
    if (!line.empty()) job.channel->Write(line, std::chrono::seconds(0));
    job.channel->Close();
  } else if (!line.empty()) {
    TurnAway(socket, line);
  }
}

void Server::DecideTurnAway(const std::string& client, const std::string& reply) {
  if (env_.decisions == nullptr) return;
  hostkit::Decision d;
  d.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  d.kind = "refuse";
  d.stage = "connect";
  d.client = client;
  d.rule = "short-term blacklist (vorlyn-smtpd)";
  d.reply = reply;
  env_.decisions->RecordOncePer(std::move(d), 60 * 1000);
}

bool Server::Start(Job& job) {
  hostkit::StatisticsStore& stats = env_.host->stats();
  if (!idle_.empty()) {
    // The worker that became idle last is taken first, so under light load the others reach
    // kIdleTime and end.
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    worker->wake.notify_one();
  } else {
    // Threads and memory can run out: the connection is refused, the server goes on.
    try {
      auto worker = std::make_unique<Worker>();
      // Copied, not moved: when the thread cannot be started, Admit() still needs the channel for
      // the 421 and limited for the release.
      worker->job = job;
      Worker* self = worker.get();
      workers_.push_back(std::move(worker));
      try {
        // The new thread blocks on mu_ until Admit() unlocks it, then finds job already set and
        // needs no wake-up.
        self->thread = std::thread([this, self] { Work(self); });
      } catch (...) {
        workers_.pop_back();
        throw;
      }
      job = Job();
    } catch (const std::exception& e) {
      LogThrottled(2, std::string("vorlyn-smtpd: cannot start a session thread: ") + e.what());
      return false;
    }
  }
  ++active_;
  stats.Update(env_.server_stats, kStatSessions, 1);
  stats.Update(env_.server_stats, kStatSessionsNow, static_cast<int32_t>(active_));
  stats.Update(env_.server_stats, kStatSessionsPeak, static_cast<int32_t>(active_));
  return true;
}

void Server::Work(Worker* worker) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Gives the condition's value even after a time-out, so a job handed over at the last moment
    // is still run. A job already set is also run when stopping_ is true.
    const bool woken = worker->wake.wait_for(
        lock, kIdleTime, [&] { return worker->job.has_value() || stopping_; });
    if (!woken || !worker->job) break;  // idle too long, or shutting down
    Job job = std::move(*worker->job);
    worker->job.reset();
    // Published before mu_ is released, so AbortAll() can reach the session from its start.
    worker->channel = job.channel;
    lock.unlock();
    try {
      SmtpSession session(env_, job.facts, *job.channel);
      session.Run();
    } catch (const std::exception& e) {
      env_.host->log().Failure(std::string("vorlyn-smtpd: session ended by an error: ") + e.what());
    } catch (...) {
      env_.host->log().Failure("vorlyn-smtpd: session ended by an unknown error");
    }
    job.channel.reset();
    if (job.limited) env_.limits->Release(job.facts.client_ip);
    lock.lock();
    worker->channel.reset();
    --active_;
    env_.host->stats().Update(env_.server_stats, kStatSessionsNow, static_cast<int32_t>(active_));
    cv_.notify_all();
    if (stopping_) break;
    idle_.push_back(worker);
  }
  // Done under the same lock as the decision to end, so Start() cannot hand a job to a thread that
  // is leaving. exited lets Reap() join it.
  std::erase(idle_, worker);
  worker->exited = true;
}

void Server::Reap(bool all) {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (all) {
      for (Worker* idle : idle_) idle->wake.notify_one();
      finished.swap(workers_);
    } else {
      for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->exited) {
          finished.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Outside mu_: a worker sets exited while it still holds the lock, and with all set, running
  // ones need it to finish.
  for (auto& worker : finished) worker->thread.join();
}

}  // namespace vorlyn::smtpd
