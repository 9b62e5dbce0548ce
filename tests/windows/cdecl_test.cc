// The 32-bit DLLs as the host calls them: every export is cdecl, so the caller takes its
// arguments off the stack again. A callee-pops export (stdcall) would leave the host's stack
// pointer off by the size of its arguments after each call. Each export of the four DLLs is
// called here once with harmless arguments through a call that measures the stack pointer
// across it; an export without an entry in the table fails the test.
#define WIN32_LEAN_AND_MEAN  // no COM headers: they define "interface", a TestHost method
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/library.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::testing {
namespace {

static_assert(sizeof(void*) == 4, "the calling conventions differ on 32-bit x86 only");

struct Call {
  const void* function;
  const uint32_t* arguments;
  uint32_t count;
};

// Pushes the arguments right to left, as a cdecl caller does, calls, and returns how far the
// stack pointer moved across the call: 0 when the caller is left to pop (cdecl), the size of
// the arguments when the callee popped them (stdcall). The stack pointer is then put back.
// ebx (callee-saved under both conventions) holds the call's description throughout.
uint32_t StackMoveAcrossCall(const Call& call) {
  uint32_t moved;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl 8(%%ebx), %%ecx\n\t"
      "movl 4(%%ebx), %%edx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%edx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, %%edi\n\t"
      "call *(%%ebx)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(moved)
      : "b"(&call)
      : "ecx", "edx", "esi", "edi", "memory", "cc");
  return moved;
}

// The names in a loaded DLL's export table.
std::set<std::string> ExportedNames(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (entry.Size == 0) return names;
  const auto* directory =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* name_offsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + name_offsets[i]));
  }
  return names;
}

uint32_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

TEST(WindowsCdecl, EveryExportOfTheFourLibrariesLeavesTheStackToItsCaller) {
  TestHost host;
  // The add-ons' settings: a blocklist server that is not there, answered at once.
  host.work_dir().Write("vorlyn.ini",
                        "[DNSBL]\nResolver=127.0.0.1:9\nTimeoutMs=200\n[Verify]\nTimeoutSeconds=1\n");
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.Install(platform::LibraryFileName("dravix")));
  ASSERT_TRUE(host.Install(platform::LibraryFileName("orvik")));
  ASSERT_TRUE(host.LoadPlugin());

  // Short texts (a length byte, then the text) and plain strings the exports read.
  const unsigned char empty_short[256] = {};
  const unsigned char address_short[] = "\x10user@example.org";
  const unsigned char host_short[] = "\x08" "a.b.test";
  const unsigned char mask_short[] = "\x01*";
  int32_t info = 0;
  char verdict = 0;
  int16_t removed = 0;
  const char* line = "Subject: test";

  // Arguments per export, in the order the host calls them (startup first, closedown last).
  using Calls = std::vector<std::pair<std::string, std::vector<uint32_t>>>;
  const std::vector<std::pair<std::string, Calls>> libraries = {
          {"vorlyn",
           {{"STARTUP", {Word(host.interface()), 0, Word("Vorlyn"), Word("")}},
            {"CONFIGURE", {0, 0, 0}},
            {"DAEMON", {0, 0, 0, 0}},
            {"RELOAD", {}},
            {"CLOSEDOWN", {Word(host.interface())}}}},
          {"quorrel",
           {{"Evt_NewTrans", {7}},
            {"Evt_AddFlag", {7, 4}},
            {"Evt_CheckFlag", {7, 4}},
            {"Evt_GetFlags", {7}},
            {"Evt_SetLastEvent", {7, 3}},
            {"Evt_GetLastEvent", {7}},
            {"Evt_RefreshDictionary", {}},
            {"Evt_AddToBlacklist", {7, 60}},
            {"Evt_BLCheck", {7}},
            {"Evt_BlacklistCount", {}},
            {"Evt_SetTTL", {60}},
            {"Evt_RebuildBlacklist", {1}},
            {"Evt_MatchesMask", {Word(host_short), Word(mask_short)}},
            {"Evt_InlineDecode", {Word(line)}},
            {"Evt_RemoveTrans", {7}}}},
          {"dravix",
           {{"QueryIPAddress", {Word(host_short), Word(&info), Word(empty_short)}},
            {"DNSCacheCount", {}},
            {"DNSCacheHitRate", {}},
            {"DNSBLErrorCount", {}},
            {"QueryLists",
             {0, Word(empty_short), Word(empty_short), Word(empty_short), Word(nullptr)}},
            {"DravixZoneStatus", {Word(nullptr), 0}},
            {"DravixNextNotice", {Word(nullptr), 0}},
            {"SetDravixLog", {0, 0}}}},
          {"orvik",
           {{"AddToRcptlist", {Word(address_short), 'A'}},
            {"CacheCheck", {Word(address_short), Word(&verdict), Word(&removed)}},
            {"checkaddress", {Word(empty_short), Word(address_short)}},
            {"RcptlistCount", {}}}},
      };

  for (const auto& [base_name, calls] : libraries) {
    const std::string file_name = platform::LibraryFileName(base_name);
    SCOPED_TRACE(file_name);
    LoadedLibrary library = host.Load(file_name);
    ASSERT_TRUE(library.ok());
    std::set<std::string> untested = ExportedNames(GetModuleHandleA(file_name.c_str()));
    ASSERT_FALSE(untested.empty());
    for (const auto& [name, arguments] : calls) {
      void* function = library.FindSymbol(name.c_str());
      ASSERT_NE(function, nullptr) << name;
      const Call call{function, arguments.data(), static_cast<uint32_t>(arguments.size())};
      EXPECT_EQ(StackMoveAcrossCall(call), 0u)
          << name << " took its " << 4 * arguments.size() << " bytes of arguments itself";
      untested.erase(name);
    }
    EXPECT_TRUE(untested.empty()) << "exports without a call here: " << *untested.begin();
  }
}

// The measuring call tells the two conventions apart: a stdcall function of two arguments
// moves the stack pointer by 8, a cdecl one by nothing.
int32_t __stdcall CalleePops(int32_t a, int32_t b) { return a + b; }
int32_t __cdecl CallerPops(int32_t a, int32_t b) { return a + b; }

TEST(WindowsCdecl, TheMeasureTellsStdcallFromCdecl) {
  const uint32_t arguments[] = {1, 2};
  EXPECT_EQ(StackMoveAcrossCall({reinterpret_cast<const void*>(&CalleePops), arguments, 2}), 8u);
  EXPECT_EQ(StackMoveAcrossCall({reinterpret_cast<const void*>(&CallerPops), arguments, 2}), 0u);
}

}  // namespace
}  // namespace vorlyn::testing
