/*
 * Plays one mail session towards a library: Fire passes the session record to the handler
 * registered with the TestHost, and the handler calls back through the record's callback table.
 * Those callbacks carry only a handle, which g_sessions maps back to the TestSession, whose mu_
 * guards the headers, notes and log events they record. A MAIL FROM event starts a transaction,
 * and EndTransaction puts the headers back as they were before it.
 */
#include "tests/testhost/test_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "tests/testhost/test_host.h"

namespace vorlyn::testing {
namespace {

// Handles count up from 1001 and an ended session's handle is not handed out again soon, so a late
// callback is reported as unknown instead of reaching a newer session.
std::atomic<uint32_t> g_next_handle{1001};

// The callbacks get only the session handle: find the session by it.
std::mutex g_sessions_mu;
std::unordered_map<uint32_t, TestSession*> g_sessions;  // Guarded by g_sessions_mu.

// The map's lock is released on return, so the session must stay alive until the callback that
// asked for it has finished.
TestSession* Find(uint32_t handle, const char* operation) {
  std::lock_guard<std::mutex> lock(g_sessions_mu);
  auto it = g_sessions.find(handle);
  if (it != g_sessions.end()) return it->second;
  ADD_FAILURE() << operation << " with unknown session handle " << handle;
  return nullptr;
}

// The field name of a header line: the text before its colon, upper-cased.
std::string FieldName(const std::string& line) {
  // Without a colon, find gives npos and the whole line is the name.
  std::string name = line.substr(0, line.find(':'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

struct TestSession::Callbacks {
  static int32_t VORLYN_CDECL AddHeader(uint32_t handle, const char* line, int32_t flag) {
    TestSession* session = Find(handle, "AddHeader");
    if (!session) return 0;
    AddedHeader header{line ? line : "", flag};
    std::lock_guard<std::mutex> lock(session->mu_);
    session->header_calls_.push_back(header);
    auto& headers = session->headers_;
    std::string name = FieldName(header.line);
    // A header of the same name is replaced in place: "Subject: a" and then "SUBJECT: b" leave one
    // line, the second, at the first one's position. header_calls_ keeps both.
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&](const AddedHeader& h) { return FieldName(h.line) == name; });
    if (same != headers.end()) {
      *same = header;
    } else {
      headers.push_back(header);
    }
    return 1;
  }

  // The length of the header text; with a buffer, as much of the text as fits in size bytes,
  // zero-terminated when there is room for the terminator.
  static int32_t VORLYN_CDECL ReadData(uint32_t handle, char* buffer, int32_t size) {
    TestSession* session = Find(handle, "ReadData");
    if (!session) return 0;
    std::lock_guard<std::mutex> lock(session->mu_);
    std::string text = session->HeaderTextLocked();
    if (buffer && size > 0) {
      size_t room = static_cast<size_t>(size);
      size_t n = std::min(text.size(), room);
      std::memcpy(buffer, text.data(), n);
      // For a text of 10 bytes, size 4 copies 4 bytes and size 10 copies all, both without a
      // terminator; size 11 adds it. The answer is 10 each time.
      if (n < room) buffer[n] = '\0';
    }
    return static_cast<int32_t>(text.size());
  }

  static void VORLYN_CDECL Note(uint32_t handle, const char* text) {
    TestSession* session = Find(handle, "Note");
    if (!session) return;
    std::lock_guard<std::mutex> lock(session->mu_);
    session->notes_.push_back(text ? text : "");
  }

  static void VORLYN_CDECL LogEvent(uint32_t handle, int32_t type, const char* text) {
    TestSession* session = Find(handle, "LogEvent");
    if (!session) return;
    std::lock_guard<std::mutex> lock(session->mu_);
    session->log_events_.push_back({static_cast<char>(type), text ? text : ""});
  }

  static const SessionCallbacks kTable;
};

// The entries go by position and must follow the member order of SessionCallbacks. The null ones
// are callbacks this session does not offer.
const SessionCallbacks TestSession::Callbacks::kTable = {
    &Callbacks::AddHeader, nullptr, &Callbacks::ReadData, nullptr, nullptr, &Callbacks::Note,
    &Callbacks::LogEvent,  nullptr};

TestSession::TestSession(TestHost& host) : host_(host) {
  record_.SessionHandle = g_next_handle.fetch_add(1);
  record_.TransactionId = record_.SessionHandle;
  record_.Callbacks = &Callbacks::kTable;
  SetClientIp("11.12.13.14");
  std::lock_guard<std::mutex> lock(g_sessions_mu);
  g_sessions[record_.SessionHandle] = this;
}

TestSession::~TestSession() {
  std::lock_guard<std::mutex> lock(g_sessions_mu);
  g_sessions.erase(record_.SessionHandle);
}

void TestSession::SetClientIp(const std::string& ip) {
  client_ip_ = ip;
  // Set again after each assignment, because assigning may move the string's buffer and leave the
  // old pointer dangling.
  record_.ClientIp = client_ip_.c_str();
}

void TestSession::SetReturnPath(const std::string& path) {
  return_path_ = path;
  record_.ReturnPath = return_path_.c_str();
}

int32_t TestSession::Fire(uint32_t event, const char* line) {
  if (event == kEventMailFrom) {
    std::lock_guard<std::mutex> lock(mu_);
    // A second MAIL FROM before EndTransaction keeps the first copy. This runs before the handler
    // lookup, so a transaction starts even with no handler registered.
    if (!in_transaction_) connection_headers_ = headers_;
    in_transaction_ = true;
  }
  std::optional<Registration> registration = host_.HandlerFor(event);
  if (!registration) return 0;
  line_ = line ? line : "";
  record_.Line = line ? line_.c_str() : nullptr;
  // Wiped so that reply() cannot show an earlier event's text when this handler writes none.
  std::memset(record_.Reply, 0, sizeof record_.Reply);
  // No lock is held here: the handler may call AddHeader or Note, which lock mu_ themselves.
  return registration->handler(registration->module, event, &record_, registration->data);
}

void TestSession::EndTransaction() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!in_transaction_) return;
  headers_ = std::move(connection_headers_);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  connection_headers_.clear();
  in_transaction_ = false;
}

std::string TestSession::reply() const {
  // strnlen stops at the end of the array if the handler filled Reply without a terminator.
  return std::string(record_.Reply, strnlen(record_.Reply, sizeof record_.Reply));
}

std::vector<std::string> TestSession::notes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notes_;
}

std::vector<SessionLogEntry> TestSession::log_events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_events_;
}

std::vector<AddedHeader> TestSession::headers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return headers_;
}

std::vector<AddedHeader> TestSession::header_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return header_calls_;
}

std::string TestSession::HeaderText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return HeaderTextLocked();
}

std::string TestSession::HeaderTextLocked() const {
  std::string text;
  // Nothing is put between the lines, so each must bring its own line ending.
  for (const AddedHeader& header : headers_) text += header.line;
  return text;
}

}  // namespace vorlyn::testing
