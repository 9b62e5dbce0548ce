/*
 * Keeps a session's added header lines and recent events under the session's own lock, and gives
 * plug-ins callbacks that reach them by handle. A callback loads the installed registry, looks the
 * handle up under the registry's lock and then works through the shared_ptr it got, so a session
 * removed meanwhile lives on until the call is done. Callbacks find a session only after Install()
 * has named the registry and Add() has put the context there.
 */
#include "hostkit/session_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vorlyn::hostkit {

bool SessionContext::AddHeader(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  return headers_.Add(line);
}

int32_t SessionContext::ReadHeaders(char* buffer, int32_t size) const {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    text = headers_.Text();
  }
  if (buffer && size > 0) {
    // One byte is kept for the NUL: with 25 bytes of text and a size of 10, 9 bytes are copied and
    // 25 is returned, which tells the caller that the text was cut.
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

std::vector<std::string> SessionContext::HeaderLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return headers_.lines();
}

void SessionContext::ClearHeaders() {
  std::lock_guard<std::mutex> lock(mu_);
  headers_.Clear();
}

void SessionContext::OpenTransaction() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second copy here would save the transaction's own lines as the connection's, and they would
  // then outlast EndTransaction().
  if (in_transaction_) return;
  connection_headers_ = headers_;
  in_transaction_ = true;
}

void SessionContext::EndTransaction() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!in_transaction_) return;
  headers_ = std::move(connection_headers_);
  connection_headers_.Clear();
  in_transaction_ = false;
}

void SessionContext::Log(char kind, std::string_view text) {
  if (kind == 'E' || kind == 'N') {
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_events_.size() >= kMaxPendingEvents) pending_events_.erase(pending_events_.begin());
    pending_events_.emplace_back(kind, std::string(text.substr(0, 512)));
  }
  // Written after mu_ is released, so a slow log does not hold up the header calls; the sink has
  // its own lock.
  log_->Write(kind, text);
}

std::vector<std::pair<char, std::string>> SessionContext::TakeEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(pending_events_, {});
}

void SessionRegistry::Add(std::shared_ptr<SessionContext> context) {
  std::lock_guard<std::mutex> lock(mu_);
  // A handle already present gets the new context in place of the old. std::move is only a cast
  // here: context is emptied inside the assignment, after handle() was read.
  sessions_[context->handle()] = std::move(context);
}

void SessionRegistry::Remove(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(handle);
}

std::shared_ptr<SessionContext> SessionRegistry::Find(uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(handle);
  return it == sessions_.end() ? nullptr : it->second;
}

namespace {

std::atomic<SessionRegistry*> g_registry{nullptr};

std::shared_ptr<SessionContext> FindSession(uint32_t handle) {
  // Install(nullptr) does not wait for a callback that has already loaded the pointer, so the
  // registry must outlive such calls.
  SessionRegistry* registry = g_registry.load();
  return registry ? registry->Find(handle) : nullptr;
}

// The callbacks are called by plug-ins: nothing may escape them.
int32_t VORLYN_CDECL AddHeader(uint32_t handle, const char* line, int32_t) {
  try {
    auto session = FindSession(handle);
    if (!session || !line) return 0;
    return session->AddHeader(line) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t VORLYN_CDECL ReadData(uint32_t handle, char* buffer, int32_t size) {
  try {
    auto session = FindSession(handle);
    if (!session) {
      // Leaves an empty string for a caller that reads the buffer without looking at the result.
      if (buffer && size > 0) buffer[0] = '\0';
      return 0;
    }
    return session->ReadHeaders(buffer, size);
  } catch (...) {
    return 0;
  }
}

void VORLYN_CDECL Note(uint32_t handle, const char* text) {
  try {
    auto session = FindSession(handle);
    if (session && text) session->Log('N', text);
  } catch (...) {
  }
}

void VORLYN_CDECL LogEvent(uint32_t handle, int32_t type, const char* text) {
  try {
    auto session = FindSession(handle);
    if (!session || !text) return;
    // A type outside 'A' to 'Z', such as 0, is logged as 'E' and so also joins the pending events.
    const char kind = (type >= 'A' && type <= 'Z') ? static_cast<char>(type) : 'E';
    session->Log(kind, text);
  } catch (...) {
  }
}

// The entries are positional and must keep the order of SessionCallbacks' members.
const SessionCallbacks kCallbacks = {&AddHeader, nullptr, &ReadData, nullptr,
                                     nullptr,    &Note,   &LogEvent, nullptr};

}  // namespace

const SessionCallbacks* SessionRegistry::Callbacks() { return &kCallbacks; }

void SessionRegistry::Install(SessionRegistry* registry) { g_registry.store(registry); }

}  // namespace vorlyn::hostkit
