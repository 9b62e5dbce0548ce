#include "smtpd/server.h"

#include <csignal>

#include <asio/ip/address.hpp>
#include <asio/write.hpp>

#include "platform/files.h"
#include "smtpd/channel.h"
#include "smtpd/host_log.h"
#include "smtpd/host_services.h"
#include "smtpd/server_settings.h"
#include "smtpd/short_term_blacklist.h"
#include "support/ip_address.h"

namespace vorlyn::smtpd {
namespace {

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

Server::Server(const SessionEnvironment& env)
    : env_(env), settings_(*env.settings), signals_(io_, SIGINT, SIGTERM), stats_timer_(io_) {}

Server::~Server() {
  Stop();
  AbortAll();
  Reap(/*all=*/true);
}

bool Server::Listen(std::string* error) {
  std::string ports;
  for (const ListenAddress& where : settings_.listen) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(where.address, ec);
    if (ec) {
      *error = "not an address: " + where.address;
      return false;
    }
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
    const asio::ip::tcp::endpoint endpoint(address, where.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + where.address + ":" + std::to_string(where.port) + ": " +
               ec.message();
      return false;
    }
    const asio::ip::tcp::endpoint bound = acceptor->local_endpoint(ec);
    const std::string text = (address.is_v6() ? "[" + where.address + "]" : where.address) + ":" +
                             std::to_string(bound.port());
    ports += text + "\n";
    env_.host->log().Info("vorlyn-smtpd: listening on " + text);
    acceptors_.push_back(std::move(acceptor));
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
  for (auto& acceptor : acceptors_) Accept(*acceptor);
  ScheduleStats();
  io_.run();

  // Stopped: let running sessions finish within the time-out, then end them.
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings_.shutdown_timeout);
  if (!cv_.wait_until(lock, deadline, [this] { return active_ == 0; })) {
    env_.host->log().Info("vorlyn-smtpd: ending " + std::to_string(active_) +
                          " session(s) still running");
  }
  lock.unlock();
  AbortAll();
  Reap(/*all=*/true);
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (Worker* idle : idle_) idle->wake.notify_one();
  }
  asio::error_code ec;
  for (auto& acceptor : acceptors_) acceptor->close(ec);
  stats_timer_.cancel();
  signals_.cancel(ec);
  io_.stop();
}

void Server::AbortAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& worker : workers_) {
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
  const std::string text = "; vorlyn-smtpd statistics, written " + LocalTimestamp().substr(0, 19) +
                           "\n" + env_.host->stats().Render();
  if (!platform::WriteFileAtomically(settings_.stats_file, text)) {
    env_.host->log().Failure("vorlyn-smtpd: cannot write " + settings_.stats_file);
  }
}

void Server::Accept(asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // stopped
    if (!ec) {
      Admit(std::move(socket));
    } else {
      // Out of descriptors and the like: note it and go on accepting.
      env_.host->log().Failure("vorlyn-smtpd: accept failed: " + ec.message());
    }
    Reap(/*all=*/false);
    Accept(acceptor);
  });
}

void Server::Admit(asio::ip::tcp::socket socket) {
  asio::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  const auto local = socket.local_endpoint(ec);
  if (ec) return;
  Job job;
  job.facts.client_ip = ClientAddress(remote.address());
  job.facts.local_port = local.port();
  StatisticsStore& stats = env_.host->stats();
  if (env_.blacklist->IsListed(job.facts.client_ip, NowMs())) {
    stats.Update(env_.server_stats, kStatRefusedBlacklist, 1);
    TurnAway(socket, "421 " + settings_.host_name + " Service not available, try again later\r\n");
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  if (active_ >= static_cast<size_t>(settings_.max_sessions)) {
    stats.Update(env_.server_stats, kStatRefusedLimit, 1);
    TurnAway(socket, "421 " + settings_.host_name + " Too many sessions, try again later\r\n");
    return;
  }
  job.facts.id = next_id_.fetch_add(1);
  const bool v6 = local.address().is_v6();
  job.channel = std::make_shared<SocketChannel>(socket.release(ec), v6);
  ++active_;
  stats.Update(env_.server_stats, kStatSessions, 1);
  stats.Update(env_.server_stats, kStatSessionsNow, static_cast<int32_t>(active_));
  stats.Update(env_.server_stats, kStatSessionsPeak, static_cast<int32_t>(active_));
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    worker->wake.notify_one();
    return;
  }
  auto worker = std::make_unique<Worker>();
  worker->job = std::move(job);
  Worker* self = worker.get();
  worker->thread = std::thread([this, self] { Work(self); });
  workers_.push_back(std::move(worker));
}

void Server::Work(Worker* worker) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    const bool woken = worker->wake.wait_for(
        lock, kIdleTime, [&] { return worker->job.has_value() || stopping_; });
    if (!woken || !worker->job) break;  // idle too long, or shutting down
    Job job = std::move(*worker->job);
    worker->job.reset();
    worker->channel = job.channel;
    lock.unlock();
    try {
      SmtpSession session(env_, std::move(job.facts), *job.channel);
      session.Run();
    } catch (const std::exception& e) {
      env_.host->log().Failure(std::string("vorlyn-smtpd: session ended by an error: ") + e.what());
    } catch (...) {
      env_.host->log().Failure("vorlyn-smtpd: session ended by an unknown error");
    }
    job.channel.reset();
    lock.lock();
    worker->channel.reset();
    --active_;
    env_.host->stats().Update(env_.server_stats, kStatSessionsNow, static_cast<int32_t>(active_));
    cv_.notify_all();
    if (stopping_) break;
    idle_.push_back(worker);
  }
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
  for (auto& worker : finished) worker->thread.join();
}

}  // namespace vorlyn::smtpd
