#include "fuzz/fuzz_host.h"

#include <cstdlib>
#include <cstring>

#include "hostkit/interface_block.h"
#include "hostkit/lean_host.h"

namespace vorlyn::fuzz {
namespace {

HostInterface g_block{};
std::vector<std::string> g_headers;

// Every text the plug-in hands the host must be a NUL-terminated single line.
void CheckLine(const char* text) {
  if (text == nullptr) std::abort();
  if (std::strpbrk(text, "\r\n") != nullptr) std::abort();
}

int32_t VORLYN_CDECL LookupLocalAddress(const char* address, char* a, char* b) {
  if (a) a[0] = '\0';
  if (b) b[0] = '\0';
  const std::string text = address ? address : "";
  if (text.find("@example.net") == std::string::npos) return 0;
  return text.find("alice") != std::string::npos ? 1 : -1;
}
uint8_t VORLYN_CDECL TestAddress(char* out, const char* address, int32_t size) {
  if (out && size > 0) out[0] = '\0';
  return address && std::strchr(address, ' ') == nullptr ? 1 : 0;
}
int32_t VORLYN_CDECL ExtractAddress(char* out, const char* text, int32_t) {
  if (out) out[0] = '\0';
  const char* comma = std::strchr(text, ',');
  return comma ? static_cast<int32_t>(comma - text + 1) : static_cast<int32_t>(std::strlen(text));
}
void VORLYN_CDECL WriteLogEntry(int32_t, int32_t, const char* text) { CheckLine(text); }
int32_t VORLYN_CDECL AddHeader(uint32_t, const char* line, int32_t) {
  // One header line: ends with its own CR LF and holds no other.
  const size_t n = line ? std::strlen(line) : 0;
  if (n < 2 || line[n - 2] != '\r' || line[n - 1] != '\n') std::abort();
  if (std::strpbrk(line, "\r\n") != line + n - 2) std::abort();
  // The newest line of a name replaces the earlier one, as the mail server does.
  const std::string text(line);
  const std::string name = text.substr(0, text.find(':'));
  for (std::string& h : g_headers) {
    if (h.compare(0, name.size() + 1, name + ":") == 0) {
      h = text;
      return 1;
    }
  }
  g_headers.push_back(text);
  return 1;
}
int32_t VORLYN_CDECL ReadData(uint32_t, char* buffer, int32_t size) {
  std::string all;
  for (const std::string& h : g_headers) all += h;
  if (buffer && size > 0) {
    const size_t n = all.size() < static_cast<size_t>(size - 1) ? all.size() : size - 1;
    std::memcpy(buffer, all.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(all.size());
}
void VORLYN_CDECL Note(uint32_t, const char* text) { CheckLine(text); }
void VORLYN_CDECL LogEvent(uint32_t, int32_t type, const char* text) {
  if (type != 'E') std::abort();
  CheckLine(text);
}

const SessionCallbacks kCallbacks = {&AddHeader, nullptr, &ReadData, nullptr,
                                     nullptr,    &Note,   &LogEvent, nullptr};

}  // namespace

// The host library's lean host, with the address services and the log that check what the
// plug-in hands them.
HostInterface* FuzzHostBlock() {
  if (g_block.major_version == 0) {
    hostkit::HostOperations ops = hostkit::lean::Operations();
    ops.lookup_local_address = &LookupLocalAddress;
    ops.test_address = &TestAddress;
    ops.extract_address = &ExtractAddress;
    ops.write_log_entry = &WriteLogEntry;
    hostkit::FillInterfaceBlock(&g_block, ops);
  }
  return &g_block;
}

const SessionCallbacks* FuzzCallbacks() { return &kCallbacks; }
EventHandler RegisteredHandler() { return hostkit::lean::Handler(); }
void* RegisteredData() { return hostkit::lean::HandlerData(); }
std::vector<std::string>& AddedHeaders() { return g_headers; }

}  // namespace vorlyn::fuzz
