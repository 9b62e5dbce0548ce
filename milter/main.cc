// vorlyn-milter: the Vorlyn plug-in in front of a mail server that speaks the milter protocol
// (Postfix, Sendmail), on libmilter.
//   vorlyn-milter [--workdir DIR]            serve from DIR (default: the current folder)
//   vorlyn-milter --lookup ADDRESS [--sender DOMAIN] [--helo NAME] [--workdir DIR]
//                                            what the DNS lists of DIR's settings say of a
//                                            client
//   vorlyn-milter --check [--workdir DIR]    check the folder's settings as the milter reads
//                                            them; exit status 0 only when clean
//   vorlyn-milter --version
// SIGHUP checks the folder and reloads the plug-in's settings; SIGTERM and SIGINT stop.
#include <libmilter/mfapi.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_server.h"
#include "hostkit/config_check.h"
#include "hostkit/folder_reload.h"
#include "hostkit/plugin_catalog.h"
#include "hostkit/address_ranges.h"
#include "hostkit/descriptor_limit.h"
#include "hostkit/dns_lookup.h"
#include "milter/client_address.h"
#include "milter/connection_gate.h"
#include "milter/demo_folder.h"
#include "milter/listener.h"
#include "milter/local_mailbox.h"
#include "milter/milter_session.h"
#include "milter/milter_settings.h"
#include "milter/negotiation.h"
#include "milter/plugin_host.h"
#include "support/ini.h"

#if VORLYN_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace admin = vorlyn::admin;
using namespace vorlyn::milter;

struct Milter {
  MilterSettings settings;
  SessionOptions options;
  vorlyn::hostkit::AddressRanges exempt;
  PluginHost* host = nullptr;
  std::atomic<uint32_t> next_id{1};
};
Milter* g_milter = nullptr;
// Callbacks running now, and whether the library's loop has ended: from then on a callback
// touches nothing, so that the daemons can close down.
std::atomic<int> g_in_flight{0};
std::atomic<bool> g_stopping{false};

// What one libmilter connection keeps between callbacks.
struct Connection {
  Negotiated negotiated;
  std::unique_ptr<MilterSession> session;
};

// What the last negotiation gave: a connection that the library reuses for a new client
// session (the mail server's "quit, new connection follows") is not negotiated again.
std::atomic<bool> g_last_header_no_reply{false};

Connection* Conn(SMFICTX* ctx) { return static_cast<Connection*>(smfi_getpriv(ctx)); }

MilterSession* Session(SMFICTX* ctx) {
  Connection* c = Conn(ctx);
  return c ? c->session.get() : nullptr;
}

sfsistat Apply(SMFICTX* ctx, const Step& step) {
  if (step.kind == Step::Kind::kContinue) return SMFIS_CONTINUE;
  if (smfi_setreply(ctx, const_cast<char*>(step.reply.code.c_str()),
                    const_cast<char*>(step.reply.xcode.c_str()),
                    const_cast<char*>(step.reply.text.c_str())) != MI_SUCCESS) {
    g_milter->host->LogInfo("vorlyn-milter: the reply \"" + step.reply.Line() +
                            "\" was not taken; the mail server gives its own");
  }
  return step.kind == Step::Kind::kTempfail ? SMFIS_TEMPFAIL : SMFIS_REJECT;
}

// Every callback stops every exception: a failure inside answers "continue" (the mail server
// goes on as without the milter) and is logged.
template <typename F>
sfsistat Guard(const char* stage, F&& f) {
  struct InFlight {
    InFlight() { g_in_flight.fetch_add(1); }
    ~InFlight() { g_in_flight.fetch_sub(1); }
  } in_flight;
  if (g_stopping.load()) return SMFIS_CONTINUE;
  try {
    return f();
  } catch (const std::exception& e) {
    g_milter->host->LogFailure(std::string("vorlyn-milter: ") + stage + ": " + e.what());
  } catch (...) {
    g_milter->host->LogFailure(std::string("vorlyn-milter: ") + stage + ": failure");
  }
  return SMFIS_CONTINUE;
}

int32_t PortMacro(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && port > 0 && port <= 65535 ? static_cast<int32_t>(port)
                                                                   : 0;
}

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long,
                     unsigned long, unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                     unsigned long* pf3) {
  return Guard("negotiate", [&] {
    const Negotiated n = Negotiate(f0, f1);
    *pf0 = n.actions;
    *pf1 = n.steps;
    *pf2 = 0;
    *pf3 = 0;
    if (n.actions & SMFIF_SETSYMLIST) {
      for (const MacroList& list : kMacroLists) {
        smfi_setsymlist(ctx, list.stage, const_cast<char*>(list.names));
      }
    }
    auto* connection = new Connection;
    connection->negotiated = n;
    g_last_header_no_reply.store(n.header_no_reply);
    delete Conn(ctx);
    smfi_setpriv(ctx, connection);
    return SMFIS_CONTINUE;
  });
}

sfsistat OnConnect(SMFICTX* ctx, char*, _SOCK_ADDR* address) {
  return Guard("connect", [&] {
    Connection* c = Conn(ctx);
    if (!c) {
      c = new Connection;
      c->negotiated.header_no_reply = g_last_header_no_reply.load();
      smfi_setpriv(ctx, c);
    }
    // A connection reused for a new client session (after XCLIENT, say) ends the old one.
    c->session.reset();
    c->session = std::make_unique<MilterSession>(*g_milter->host, g_milter->options,
                                                 g_milter->next_id.fetch_add(1));
    ConnectFacts facts;
    facts.client_ip = ClientAddress(address, smfi_getsymval(ctx, const_cast<char*>("{client_addr}")));
    facts.local_port = PortMacro(smfi_getsymval(ctx, const_cast<char*>("{daemon_port}")));
    facts.exempt = g_milter->exempt.Contains(facts.client_ip);
    return Apply(ctx, c->session->Connect(facts));
  });
}

sfsistat OnHelo(SMFICTX* ctx, char* helo) {
  return Guard("helo", [&] {
    MilterSession* s = Session(ctx);
    return s ? Apply(ctx, s->Helo(helo ? helo : "")) : SMFIS_CONTINUE;
  });
}

sfsistat OnEnvFrom(SMFICTX* ctx, char** argv) {
  return Guard("envfrom", [&] {
    MilterSession* s = Session(ctx);
    if (!s) return SMFIS_CONTINUE;
    std::vector<std::string> args;
    for (char** a = argv; a && *a; ++a) args.emplace_back(*a);
    const char* user = smfi_getsymval(ctx, const_cast<char*>("{auth_authen}"));
    const char* type = smfi_getsymval(ctx, const_cast<char*>("{auth_type}"));
    return Apply(ctx, s->MailFrom(args, user ? user : "", type ? type : ""));
  });
}

sfsistat OnEnvRcpt(SMFICTX* ctx, char** argv) {
  return Guard("envrcpt", [&] {
    MilterSession* s = Session(ctx);
    if (!s || !argv || !argv[0]) return SMFIS_CONTINUE;
    const char* mailer = smfi_getsymval(ctx, const_cast<char*>("{rcpt_mailer}"));
    const char* host = smfi_getsymval(ctx, const_cast<char*>("{rcpt_host}"));
    RecipientFacts facts;
    facts.address = argv[0];
    facts.cls = RecipientClassFromMacros(mailer, host);
    facts.refused_by_server = RefusedByServer(mailer, host);
    return Apply(ctx, s->RcptTo(facts));
  });
}

sfsistat OnData(SMFICTX* ctx) {
  return Guard("data", [&] {
    MilterSession* s = Session(ctx);
    return s ? Apply(ctx, s->Data()) : SMFIS_CONTINUE;
  });
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  const sfsistat result = Guard("header", [&] {
    if (MilterSession* s = Session(ctx)) s->Header(name ? name : "", value ? value : "");
    return SMFIS_CONTINUE;
  });
  Connection* c = Conn(ctx);
  return c && c->negotiated.header_no_reply ? SMFIS_NOREPLY : result;
}

sfsistat OnEom(SMFICTX* ctx) {
  return Guard("eom", [&] {
    MilterSession* s = Session(ctx);
    if (!s) return SMFIS_CONTINUE;
    const char* size_text = smfi_getsymval(ctx, const_cast<char*>("{msg_size}"));
    const long long size = size_text ? std::atoll(size_text) : 0;
    std::vector<HeaderEdit> edits;
    const Step step =
        s->EndOfMessage(static_cast<int32_t>(std::clamp<long long>(size, 0, INT32_MAX)), &edits);
    for (const HeaderEdit& edit : edits) {
      char* name = const_cast<char*>(edit.name.c_str());
      char* value = edit.value ? const_cast<char*>(edit.value->c_str()) : nullptr;
      const int result = edit.index == 0 ? smfi_addheader(ctx, name, value)
                                         : smfi_chgheader(ctx, name, edit.index, value);
      if (result != MI_SUCCESS) {
        g_milter->host->LogFailure("vorlyn-milter: the mail server did not take the header " +
                                   edit.name);
      }
    }
    return Apply(ctx, step);
  });
}

sfsistat OnAbort(SMFICTX* ctx) {
  return Guard("abort", [&] {
    if (MilterSession* s = Session(ctx)) s->Abort();
    return SMFIS_CONTINUE;
  });
}

sfsistat OnClose(SMFICTX* ctx) {
  Guard("close", [&] {
    delete Conn(ctx);  // the session fires its close event as it goes
    return SMFIS_CONTINUE;
  });
  smfi_setpriv(ctx, nullptr);
  return SMFIS_CONTINUE;
}

// The local domains: the values of MERCURY.INI's [DOMAINS], as vorlyn-smtpd reads them.
LocalMailboxes LoadLocalDomains() {
  LocalMailboxes mailboxes;
  vorlyn::support::IniList ini;
  vorlyn::support::LoadIniFile("MERCURY.INI", ini, ':');
  for (const auto& entry : ini) {
    if (strcasecmp(entry.Section.c_str(), "DOMAINS") == 0 && !entry.Value.empty()) {
      mailboxes.AddDomain(entry.Value);
    }
  }
  return mailboxes;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

int Usage() {
  std::cerr << "usage: vorlyn-milter [--workdir DIR]\n"
               "       vorlyn-milter --lookup ADDRESS [--sender DOMAIN] [--helo NAME] "
               "[--workdir DIR]\n"
               "       vorlyn-milter --check [--workdir DIR]\n"
               "       vorlyn-milter --version\n";
  return 2;
}

constexpr const char* kSettingsFile = "milter.ini";

// Tells the service manager about the milter's state (READY=1, RELOADING=1, STOPPING=1);
// nothing when it was not started as a notifying service.
void NotifyServiceManager([[maybe_unused]] const std::string& state) {
#if VORLYN_SYSTEMD
  sd_notify(0, state.c_str());
#endif
}

// Every file the milter and the plug-in read in the working folder, for the check.
void AddMilterSettings(vorlyn::hostkit::SettingsCatalog* catalog) {
  vorlyn::hostkit::AddPluginSettings(catalog);
  catalog->AddFile(kSettingsFile, '=', false);
  catalog->AddKeys(MilterSettingKeys());
  catalog->AddValueCheck(kSettingsFile, [](const vorlyn::support::IniList&,
                                           std::vector<std::string>* out) {
    std::vector<std::string> problems;
    LoadMilterSettings(kSettingsFile, &problems);
    for (const std::string& p : problems) out->push_back("[Milter] " + p);
  });
}

std::vector<vorlyn::hostkit::StartOnlyKeys> MilterStartOnlyKeys() {
  std::vector<vorlyn::hostkit::StartOnlyKeys> keys = vorlyn::hostkit::AddonStartOnlyKeys();
  keys.push_back({kSettingsFile, '=', "Milter", {}});
  keys.push_back({"MERCURY.INI", ':', "DOMAINS", {}});
  return keys;
}

int CheckCommand(const std::string& workdir) {
  std::error_code ec;
  fs::current_path(workdir, ec);
  if (ec) {
    std::cerr << "vorlyn-milter: no working folder " << workdir << "\n";
    return 1;
  }
  vorlyn::hostkit::SettingsCatalog catalog;
  AddMilterSettings(&catalog);
  const vorlyn::hostkit::CheckReport report = catalog.Check();
  for (const std::string& line : vorlyn::hostkit::ReportLines(report)) std::cout << line << "\n";
  if (report.clean()) {
    std::cout << "vorlyn-milter: " << workdir << ": no problems\n";
    return 0;
  }
  std::cout << "vorlyn-milter: " << workdir << ": " << report.problems.size() << " problem(s)\n";
  return 1;
}

int Serve(const std::string& workdir_arg) {
  std::string workdir = fs::absolute(workdir_arg).lexically_normal().string();
  while (workdir.size() > 1 && workdir.back() == '/') workdir.pop_back();
  if (NeedsDemoFolder(workdir)) {
    std::vector<std::string> created;
    std::string error;
    if (!CreateDemoFolder(workdir, PluginLibraryFolder(), &created, &error)) {
      std::cerr << "vorlyn-milter: " << error << "\n";
      return 1;
    }
    std::cerr << "vorlyn-milter: made the demo working folder " << workdir << " (";
    for (size_t i = 0; i < created.size(); ++i) std::cerr << (i ? ", " : "") << created[i];
    std::cerr << ")\n";
  }
  // Every thread started from here on leaves the stop signals to this one.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::error_code ec;
  fs::current_path(workdir, ec);
  if (ec) {
    std::cerr << "vorlyn-milter: cannot enter " << workdir << ": " << ec.message() << "\n";
    return 1;
  }
  std::vector<std::string> problems;
  Milter milter;
  milter.settings = LoadMilterSettings("milter.ini", &problems);
  milter.options.observe = vorlyn::hostkit::ObserveMode(
      milter.settings.observe, static_cast<int32_t>(MilterStat::kObservedRefuse));
  LocalMailboxes mailboxes = LoadLocalDomains();
  const bool no_domains = mailboxes.empty();
  PluginHost host(milter.settings, workdir, std::move(mailboxes));
  milter.host = &host;
  g_milter = &milter;
  host.LogInfo("vorlyn-milter: starting in " + workdir);
  for (const std::string& p : problems) host.LogFailure("vorlyn-milter: milter.ini " + p);
  vorlyn::hostkit::SettingsCatalog catalog;
  AddMilterSettings(&catalog);
  {
    const vorlyn::hostkit::CheckReport report = catalog.Check();
    for (const std::string& p : report.problems) host.LogFailure("vorlyn-milter: " + p);
    for (const std::string& n : report.notes) host.LogInfo("vorlyn-milter: " + n);
  }
  if (no_domains) host.LogInfo("vorlyn-milter: MERCURY.INI lists no domains");
  std::vector<std::string> bad;
  milter.exempt.AddList(milter.settings.exempt, &bad);
  for (const std::string& b : bad) host.LogFailure("vorlyn-milter: Exempt: not a range: " + b);
  if (milter.settings.observe) {
    host.LogInfo("vorlyn-milter: observing: every verdict is logged and carried out as continue");
  }
  int64_t max_connections = milter.settings.max_connections;
  {
    const vorlyn::hostkit::DescriptorBudget budget =
        vorlyn::hostkit::RaiseDescriptorLimit(max_connections, kDescriptorsPerConnection);
    if (max_connections == 0) {
      max_connections = DefaultMaxConnections(budget.max_sessions);
    } else if (budget.limit < budget.needed) {
      const std::string text =
          "vorlyn-milter: MaxConnections=" + std::to_string(max_connections) + " needs " +
          std::to_string(budget.needed) + " file descriptors, but the limit is " +
          std::to_string(budget.limit) + " (hard limit " + std::to_string(budget.hard_limit) +
          "); lower MaxConnections to " + std::to_string(budget.max_sessions) +
          " or raise the hard limit (ulimit -Hn, LimitNOFILE=)";
      host.LogFailure(text);
      if (!milter.settings.log_to_stderr) std::cerr << text << "\n";
      return 1;
    }
    host.LogInfo("vorlyn-milter: file descriptor limit " + std::to_string(budget.limit) +
                 ", at most " + std::to_string(max_connections) + " connections at once");
  }

  smfiDesc desc{};
  desc.xxfi_name = const_cast<char*>("vorlyn-milter");
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_SETSYMLIST;
  desc.xxfi_connect = OnConnect;
  desc.xxfi_helo = OnHelo;
  desc.xxfi_envfrom = OnEnvFrom;
  desc.xxfi_envrcpt = OnEnvRcpt;
  desc.xxfi_header = OnHeader;
  desc.xxfi_eom = OnEom;
  desc.xxfi_abort = OnAbort;
  desc.xxfi_close = OnClose;
  desc.xxfi_data = OnData;
  desc.xxfi_negotiate = OnNegotiate;

  int status = 0;
  std::string error;
  const int running = host.LoadDaemons();
  host.services().readiness().Set("plug-in loaded", running > 0,
                                  std::to_string(running) + " daemons running (daemon.ini)");
  host.services().readiness().Set("listening", false, "not yet");
  vorlyn::hostkit::FolderReload reload(
      catalog, MilterStartOnlyKeys(),
      {"vorlyn-milter",
       [&host](bool failure, const std::string& line) {
         if (failure) {
           host.LogFailure(line);
         } else {
           host.LogInfo(line);
         }
       },
       [&host] { return host.ReloadDaemons(); }, &NotifyServiceManager});
  Listener listener(milter.settings);
  if (smfi_register(desc) != MI_SUCCESS) {
    host.LogFailure("vorlyn-milter: the milter library refused the registration");
    status = 1;
  } else if (!listener.Open(&error)) {
    host.LogFailure("vorlyn-milter: " + error);
    status = 1;
  } else {
    host.services().readiness().Set("listening", true, "listening on " + listener.address());
    host.LogInfo("vorlyn-milter: listening on " + listener.address() +
                 " (stop with kill -TERM " + std::to_string(getpid()) + ")");
    ConnectionGate gate(max_connections, listener.is_tcp(),
                        [&host](const std::string& text) { host.LogFailure(text); });
    InstallConnectionGate(&gate, listener.library_fd());
    // The admin page runs CONFIGURE, so it stops before the daemons close down.
    std::unique_ptr<admin::AdminServer> admin;
    if (milter.settings.admin_listen) {
      admin::AdminEnvironment admin_env{
          *milter.settings.admin_listen, milter.settings.admin_token_file,
          milter.settings.admin_ports_file, milter.settings.log_file, workdir, &host.services(),
          host.ConfigurableDaemons(), "vorlyn-milter", "admin.history", host.shared_blacklist()};
      admin_env.decisions = &host.decisions();
      admin_env.blacklist = &host.blacklist();
      admin = std::make_unique<admin::AdminServer>(std::move(admin_env));
      if (!admin->Start(&error)) {
        host.LogFailure("vorlyn-milter: " + error + "; running without the admin page");
        admin.reset();
      }
    }
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    std::thread stats([&] {
      std::unique_lock<std::mutex> lock(mu);
      while (!cv.wait_for(lock, std::chrono::seconds(milter.settings.stats_interval),
                          [&] { return stopping; })) {
        host.WriteStats();
        gate.FlushLog();
      }
    });
    // TCP connections quiet for Timeout are closed within a second of it.
    std::thread sweeper([&] {
      if (!listener.is_tcp()) return;
      const std::chrono::seconds timeout(milter.settings.timeout);
      std::unique_lock<std::mutex> lock(mu);
      while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) {
        lock.unlock();
        gate.SweepIdle(timeout);
        lock.lock();
      }
    });
    // The library's loop runs on a thread of its own; this thread takes the stop signals.
    // A signal sent to the process goes to its first thread when that thread waits for it,
    // so the library's own signal thread, which looks for a stop only every few seconds,
    // does not get it.
    std::atomic<bool> loop_done{false};
    std::atomic<bool> stop_asked{false};
    NotifyServiceManager("READY=1");
    std::thread loop([&] {
      // Woken for a stop, the library's loop reports its socket's failure: not one of ours.
      if (smfi_main() != MI_SUCCESS && !stop_asked.load()) {
        host.LogFailure("vorlyn-milter: the milter library ended with a failure");
        status = 1;
      }
      loop_done.store(true);
    });
    while (!loop_done.load()) {
      const timespec tick{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig == SIGHUP) {
        reload.Run();
        continue;
      }
      if (sig > 0) {
        NotifyServiceManager("STOPPING=1");
        host.LogInfo(std::string("vorlyn-milter: ") + strsignal(sig) + ", stopping");
        // The library holds its stop lock while it waits for a connection: wake it first.
        stop_asked.store(true);
        if (listener.KnocksToWake()) {
          // smfi_stop waits for the library's loop to let go of its lock; knock until the loop
          // has seen the stop, and shut the socket down if knocking does not get through.
          std::thread stopper([] { smfi_stop(); });
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (!loop_done.load() && std::chrono::steady_clock::now() < give_up) {
            listener.Knock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          if (!loop_done.load()) listener.Wake();
          stopper.join();
        } else {
          listener.Wake();
          smfi_stop();
        }
        break;
      }
    }
    loop.join();
    // The library's accepting loop has ended: nothing calls the gate from here on.
    InstallConnectionGate(nullptr, -1);
    gate.FlushLog();
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    cv.notify_all();
    stats.join();
    sweeper.join();
    listener.Close();
    if (admin) admin->Stop();
  }
  // Sessions still open stay as they are; callbacks running now get a second to finish.
  g_stopping.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (g_in_flight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host.WriteStats();
  if (g_in_flight.load() > 0) {
    // A handler is still at work inside a daemon: it must not be unloaded under it.
    host.LogFailure("vorlyn-milter: a callback is still running; stopping without closing the daemons");
    host.LogInfo("vorlyn-milter: stopped");
    std::_Exit(status);
  }
  host.CloseDaemons();
  host.LogInfo("vorlyn-milter: stopped");
  g_milter = nullptr;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string workdir = ".";
  vorlyn::hostkit::LookupRequest lookup;
  bool lookup_wanted = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--workdir" && i + 1 < argc) {
      workdir = argv[++i];
    } else if (arg == "--lookup" && i + 1 < argc) {
      lookup_wanted = true;
      lookup.address = argv[++i];
    } else if (arg == "--sender" && i + 1 < argc) {
      lookup.sender = argv[++i];
    } else if (arg == "--helo" && i + 1 < argc) {
      lookup.helo = argv[++i];
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--version") {
      std::cout << "vorlyn-milter " VORLYN_VERSION "\n";
      return 0;
    } else {
      return Usage();
    }
  }
  if (lookup_wanted) return vorlyn::hostkit::RunDnsLookup(workdir, lookup, std::cout, std::cerr);
  if (!lookup.sender.empty() || !lookup.helo.empty()) return Usage();
  try {
    if (check) return CheckCommand(workdir);
    return Serve(workdir);
  } catch (const std::exception& e) {
    std::cerr << "vorlyn-milter: " << e.what() << "\n";
    return 1;
  }
}
