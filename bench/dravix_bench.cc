// dravix through its real exports against dnsmasq on loopback: a cached QueryIPAddress, a
// fresh one (a new name every time, so every call goes to the server), and, as the baseline
// measured in the same run, a bare UDP round trip of the same query to the same server. Each
// on one and on two threads. Then a session start's list queries: five lists against one, all
// cached and all fresh (the five asked together should cost about one round trip).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/addon_exports.h"
#include "abi/dravix_exports.h"
#include "addons/dravix/testing/dns_wire.h"
#include "addons/dravix/testing/dnsmasq_server.h"
#include "tests/testing/work_dir.h"

extern "C" int32_t QueryIPAddress(const unsigned char* name, int32_t* info,
                                  const unsigned char* empty);
extern "C" int32_t QueryLists(int32_t ask, const unsigned char* ip, const unsigned char* sender,
                              const unsigned char* helo, DravixListReport* report);

namespace {

using vorlyn::dravix::testing::BuildDnsQuery;
using vorlyn::dravix::testing::DnsmasqServer;
using vorlyn::dravix::testing::UdpDnsClient;

uint16_t g_port = 0;
std::atomic<uint32_t> g_next_name{1};

// A number no call has used before; it names the address 10.a.b.c.
uint32_t FreshNumber() { return g_next_name.fetch_add(1); }

std::string Octets(uint32_t n, bool reversed) {
  const std::string a = std::to_string(n >> 16 & 0xFF), b = std::to_string(n >> 8 & 0xFF),
                    c = std::to_string(n & 0xFF);
  return reversed ? c + "." + b + "." + a + ".10" : "10." + a + "." + b + "." + c;
}

int32_t Query(const std::string& name, int32_t* info) {
  std::array<unsigned char, 256> text{};
  text[0] = static_cast<unsigned char>(name.size());
  std::memcpy(text.data() + 1, name.data(), name.size());
  const unsigned char empty[1] = {0};
  *info = 0;
  return QueryIPAddress(text.data(), info, empty);
}

void BM_CachedQuery(benchmark::State& state) {
  const std::string name = "127.0.0." + std::to_string(2 + state.thread_index());
  int32_t info = 0;
  Query(name, &info);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Query(name, &info));
  }
  if (info != static_cast<int32_t>(0x80000001u)) state.SkipWithError("not a cache answer");
}
BENCHMARK(BM_CachedQuery)->Threads(1)->Threads(2)->UseRealTime();

void BM_FreshQuery(benchmark::State& state) {
  int32_t info = 0;
  int64_t listed = 0;
  for (auto _ : state) {
    listed += Query(Octets(FreshNumber(), false), &info) == 2;
  }
  if (listed != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a fresh query was not answered with the test listing");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshQuery)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor under a fresh query: the same query, by hand, over a connected UDP socket.
void BM_BareUdpRoundTrip(benchmark::State& state) {
  UdpDnsClient client(g_port);
  uint16_t id = static_cast<uint16_t>(state.thread_index() * 20000);
  std::vector<uint8_t> reply;
  int64_t answered = 0;
  for (auto _ : state) {
    // The name the library asks for the address: its octets reversed under the zone.
    const std::string name = Octets(FreshNumber(), true) + ".zen.test";
    answered += client.Exchange(BuildDnsQuery(++id, name), 2000, &reply);
  }
  if (answered != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a round trip went unanswered");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareUdpRoundTrip)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

std::array<unsigned char, 256> Short(const std::string& name) {
  std::array<unsigned char, 256> text{};
  text[0] = static_cast<unsigned char>(name.size());
  std::memcpy(text.data() + 1, name.data(), name.size());
  return text;
}

// Five lists ask the client address (Query=ip), one the greeting's name (Query=helo): the
// argument picks which; the name is fresh every time unless the second argument is 1.
void BM_SessionLists(benchmark::State& state) {
  const bool five = state.range(0) == 5;
  const bool cached = state.range(1) == 1;
  DravixListReport report;
  const std::string fixed_ip = "10.255.0." + std::to_string(1 + state.thread_index());
  const std::string fixed_helo = "host" + std::to_string(state.thread_index()) + ".example";
  const std::array<unsigned char, 256> none = Short("");
  int64_t full = 0;
  for (auto _ : state) {
    const uint32_t n = FreshNumber();
    const std::string ip = cached ? fixed_ip : Octets(n, false);
    const std::string helo = cached ? fixed_helo : "h" + std::to_string(n) + ".example";
    QueryLists(five ? DRAVIX_ASK_IP : DRAVIX_ASK_HELO, Short(ip).data(), none.data(),
               Short(helo).data(), &report);
    full += report.score == (five ? 5 : 1);
  }
  if (full != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a list was not answered with the test listing");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionLists)
    ->ArgNames({"lists", "cached"})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Args({1, 0})
    ->Args({5, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  DnsmasqServer server({"address=/zen.test/127.0.0.2", "address=/lists.test/127.0.0.2"});
  if (!server.ok()) {
    std::fprintf(stderr, "cannot start the DNS server: %s\n", server.error().c_str());
    return 1;
  }
  g_port = server.port();
  // dravix reads "vorlyn.ini" from the current folder on its first call.
  vorlyn::testing::WorkDir dir;
  std::string lists;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    lists += std::string("[List:") + name + "]\nZone=" + name + ".lists.test\n";
  }
  lists += "[List:names]\nZone=names.lists.test\nQuery=helo\n";
  dir.Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nProbeMinutes=0\nResolver=" +
                              server.address() + "\n" + lists);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
