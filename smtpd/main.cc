// vorlyn-smtpd: an SMTP server that runs the Vorlyn plug-in as the mail server does.
//   vorlyn-smtpd [--workdir DIR]              serve (DIR defaults to ./vorlyn-demo; a folder
//                                             without smtpd.ini gets the demo settings)
//   vorlyn-smtpd --stats [--workdir DIR]      show the statistics of the server running there
//   vorlyn-smtpd --lookup ADDRESS [--sender DOMAIN] [--helo NAME] [--workdir DIR]
//                                             what the DNS lists of DIR's settings say of a
//                                             client
//   vorlyn-smtpd --check [--workdir DIR]      check the folder's settings as the server reads
//                                             them; exit status 0 only when clean
//   vorlyn-smtpd --version
//   vorlyn-smtpd --hash-password [ADDRESS]    read a password from standard input, print the
//                                             hash (or a users-file line for ADDRESS)
#include <strings.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_server.h"
#include "hostkit/address_ranges.h"
#include "hostkit/config_check.h"
#include "hostkit/folder_reload.h"
#include "hostkit/plugin_catalog.h"
#include "hostkit/daemons.h"
#include "hostkit/descriptor_limit.h"
#include "hostkit/dns_lookup.h"
#include "hostkit/host_log.h"
#include "hostkit/host_services.h"
#include "hostkit/session_context.h"
#include "hostkit/decision_log.h"
#include "hostkit/short_term_blacklist.h"
#include "platform/files.h"
#include "smtpd/client_limits.h"
#include "smtpd/demo_folder.h"
#include "smtpd/password_prompt.h"
#include "smtpd/password_hash.h"
#include "smtpd/server.h"
#include "smtpd/server_settings.h"
#include "hostkit/shared_blacklist.h"
#include "smtpd/smtp_session.h"
#include "smtpd/users_file.h"
#include "support/ini.h"

#if VORLYN_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace vorlyn::smtpd;
namespace admin = vorlyn::admin;
namespace hostkit = vorlyn::hostkit;

// The most descriptors one session holds at once: its socket, while a message arrives the
// message's spool file, while the copies are written one copy file; per-session logs add one.
int64_t DescriptorsPerSession(const ServerSettings& settings) {
  // Serve passes this figure to RaiseDescriptorLimit with max_sessions: 3 without per-session
  // logs, 4 with them. A further descriptor held by a session has to be counted here, or the check
  // at start lets through a MaxSessions that runs out of descriptors under load.
  return 3 + (settings.session_log_per_session ? 1 : 0);
}

// A relative name: CheckCommand, StatsCommand and Serve enter the working folder before they load
// it. Serve looks for it once before that, with the folder put in front.
constexpr const char* kSettingsFile = "smtpd.ini";

// Tells the service manager about the server's state (READY=1, RELOADING=1, STOPPING=1); nothing when the
// server was not started as a notifying service.
void NotifyServiceManager([[maybe_unused]] const std::string& state) {
#if VORLYN_SYSTEMD
  // The 0 keeps the notification socket's variable in the environment, so that later calls, such
  // as STOPPING=1 after READY=1, still reach the service manager. The result is ignored: a failed
  // notification does not disturb serving.
  sd_notify(0, state.c_str());
#endif
}

// Every file the server and the plug-in read in the working folder, for the check.
void AddServerSettings(hostkit::SettingsCatalog* catalog) {
  hostkit::AddPluginSettings(catalog);
  catalog->AddFile(kSettingsFile, '=', true);
  catalog->AddKeys(ServerSettingKeys());
  // The check ignores the list it is handed and loads the file again through LoadServerSettings,
  // so it reports the same problems as the loader used at start. The names are relative, so the
  // working folder must be the current one when the check runs.
  catalog->AddValueCheck(kSettingsFile, [](const vorlyn::support::IniList&,
                                           std::vector<std::string>* out) {
    std::vector<std::string> problems;
    const ServerSettings settings = LoadServerSettings(kSettingsFile, &problems);
    for (const std::string& p : problems) out->push_back("[Server] " + p);
    // The users file, as the server reads it at start.
    std::string text;
    // A users file that cannot be read adds no problem here; LoadAddresses logs that case as
    // information at start. The parsed users are dropped, as just the complaints about bad lines
    // matter to the check.
    if (vorlyn::platform::ReadWholeFile(settings.users_file, &text)) {
      UsersFile users;
      std::vector<std::string> bad;
      users.Parse(text, &bad);
      for (const std::string& b : bad) out->push_back("users file " + settings.users_file + " " + b);
    }
  });
}

// What the server reads at start only: a change is logged at a reload, applied at the next
// start.
std::vector<hostkit::StartOnlyKeys> ServerStartOnlyKeys() {
  std::vector<hostkit::StartOnlyKeys> keys = hostkit::AddonStartOnlyKeys();
  // Serve loads the settings once into a const object that the session environment points to, so
  // an edit to this section has no effect on the running server.
  keys.push_back({kSettingsFile, '=', "Server", {}});
  // LoadAddresses reads the domains once, while HostServices is built. The separator is ':' here
  // and there, unlike the '=' of smtpd.ini, and the two places must agree.
  keys.push_back({"MERCURY.INI", ':', "DOMAINS", {}});
  return keys;
}

// Returns 1 both for a folder that cannot be entered and for a report with problems. Unlike Serve,
// it does not make a missing folder.
int CheckCommand(const std::string& workdir) {
  std::error_code ec;
  fs::current_path(workdir, ec);
  if (ec) {
    std::cerr << "vorlyn-smtpd: no working folder " << workdir << "\n";
    return 1;
  }
  hostkit::SettingsCatalog catalog;
  AddServerSettings(&catalog);
  const hostkit::CheckReport report = catalog.Check();
  for (const std::string& line : hostkit::ReportLines(report)) std::cout << line << "\n";
  if (report.clean()) {
    std::cout << "vorlyn-smtpd: " << workdir << ": no problems\n";
    return 0;
  }
  std::cout << "vorlyn-smtpd: " << workdir << ": " << report.problems.size() << " problem(s)\n";
  return 1;
}

// Returns 2, so that a script can tell a wrong command line from a command that failed, which
// gives 1.
int Usage() {
  std::cerr << "usage: vorlyn-smtpd [--workdir DIR]\n"
               "       vorlyn-smtpd --stats [--workdir DIR]\n"
               "       vorlyn-smtpd --lookup ADDRESS [--sender DOMAIN] [--helo NAME] "
               "[--workdir DIR]\n"
               "       vorlyn-smtpd --check [--workdir DIR]\n"
               "       vorlyn-smtpd --version\n"
               "       vorlyn-smtpd --hash-password [ADDRESS] < password\n";
  return 2;
}

int HashPasswordCommand(const std::string& address) {
  std::string password;
  std::string error;
  if (!ReadPassword(STDIN_FILENO, &password, &error)) {
    std::cerr << "vorlyn-smtpd: " << error << "\n";
    return 1;
  }
  const std::string hash = HashPassword(password);
  std::fill(password.begin(), password.end(), '\0');
  if (hash.empty()) {
    std::cerr << "vorlyn-smtpd: hashing failed\n";
    return 1;
  }
  // The address is looked at after the password has been read and hashed. A bad one ends with
  // status 1 and nothing on standard output, so a redirect into a users file adds no broken line.
  if (!address.empty() && !UsersFile::IsMailboxAddress(address)) {
    std::cerr << "vorlyn-smtpd: not a mailbox address: " << address << "\n";
    return 1;
  }
  std::cout << (address.empty() ? hash : address + ":" + hash) << "\n";
  return 0;
}

// Works from the statistics file in the folder and does not contact the server, so the figures are
// as old as the last write of that file. Problems in the settings are not shown, hence the null
// list.
int StatsCommand(const std::string& workdir) {
  std::error_code ec;
  fs::current_path(workdir, ec);
  if (ec) {
    std::cerr << "vorlyn-smtpd: no working folder " << workdir << "\n";
    return 1;
  }
  const ServerSettings settings = LoadServerSettings(kSettingsFile, nullptr);
  std::string text;
  if (!vorlyn::platform::ReadWholeFile(settings.stats_file, &text)) {
    std::cerr << "vorlyn-smtpd: no statistics in " << workdir << "/" << settings.stats_file
              << " (is the server running there?)\n";
    return 1;
  }
  std::cout << text;
  return 0;
}

// Local domains from the host's MERCURY.INI [DOMAINS] (the values), users from the users file.
hostkit::LocalAddresses LoadAddresses(const ServerSettings& settings, hostkit::HostLog& log,
                                      UsersFile* users) {
  // Gives two results: the returned addresses, which HostServices takes, and *users, which the
  // sessions reach through their environment.
  hostkit::LocalAddresses addresses;
  vorlyn::support::IniList ini;
  vorlyn::support::LoadIniFile("MERCURY.INI", ini, ':');
  for (const auto& entry : ini) {
    // The section name matches in any case. The entry's key plays no part: an entry with the value
    // example.org makes example.org local, and one without a value is passed over.
    if (strcasecmp(entry.Section.c_str(), "DOMAINS") == 0 && !entry.Value.empty()) {
      addresses.AddDomain(entry.Value);
    }
  }
  if (addresses.first_domain().empty()) {
    log.Info("vorlyn-smtpd: MERCURY.INI lists no domains; no address is local");
  }
  std::string text;
  if (!vorlyn::platform::ReadWholeFile(settings.users_file, &text)) {
    log.Info("vorlyn-smtpd: no users file " + settings.users_file);
  }
  std::vector<std::string> problems;
  // Bad lines are logged as failures but do not stop the start; the addresses the parser kept
  // become local users below.
  users->Parse(text, &problems);
  for (const std::string& p : problems) log.Failure("vorlyn-smtpd: " + settings.users_file + " " + p);
  for (const std::string& address : users->addresses()) addresses.AddUser(address);
  return addresses;
}

int Serve(const std::string& workdir_arg) {
  // A SIGHUP before the server takes it (while the plug-ins start) must not end the process.
  std::signal(SIGHUP, SIG_IGN);
  // Made absolute before the folder is entered, because later paths are built from it. Started in
  // /srv, "vorlyn-demo" becomes /srv/vorlyn-demo; left relative, workdir + "/daemon.ini" would
  // after the change of folder point into /srv/vorlyn-demo/vorlyn-demo.
  const std::string workdir = fs::absolute(workdir_arg).lexically_normal().string();
  // The settings file decides, not the folder: an existing folder without smtpd.ini gets the demo
  // settings too, and one that has the file is left as it is.
  if (!fs::exists(workdir + "/" + kSettingsFile)) {
    std::vector<std::string> created;
    std::string error;
    if (!CreateDemoFolder(workdir, PluginLibraryFolder(), &created, &error)) {
      std::cerr << "vorlyn-smtpd: " << error << "\n";
      return 1;
    }
    std::cerr << "vorlyn-smtpd: made the demo working folder " << workdir << " (";
    for (size_t i = 0; i < created.size(); ++i) std::cerr << (i ? ", " : "") << created[i];
    std::cerr << ")\n";
  }
  std::error_code ec;
  fs::current_path(workdir, ec);
  if (ec) {
    std::cerr << "vorlyn-smtpd: cannot enter " << workdir << ": " << ec.message() << "\n";
    return 1;
  }
  std::vector<std::string> problems;
  // Problems are collected, not logged at once, because the log's own path comes from these
  // settings. They are written out once the log is open.
  const ServerSettings settings = LoadServerSettings(kSettingsFile, &problems);
  hostkit::HostLog log;
  log.UseJournalForm(hostkit::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")));
  std::string error;
  // A log file that cannot be opened does not stop the server.
  if (!log.Open(settings.log_file, settings.log_to_stderr, &error)) {
    log.Failure("vorlyn-smtpd: " + error + "; logging to standard error only");
  }
  log.Info("vorlyn-smtpd: starting in " + workdir);
  for (const std::string& p : problems) log.Failure("vorlyn-smtpd: smtpd.ini " + p);
  hostkit::SettingsCatalog catalog;
  AddServerSettings(&catalog);
  {
    // The same check as --check makes, but here its problems are logged and the start goes on.
    const hostkit::CheckReport report = catalog.Check();
    for (const std::string& p : report.problems) log.Failure("vorlyn-smtpd: " + p);
    for (const std::string& n : report.notes) log.Info("vorlyn-smtpd: " + n);
  }
  {
    const hostkit::DescriptorBudget budget =
        hostkit::RaiseDescriptorLimit(settings.max_sessions, DescriptorsPerSession(settings));
    // Compared after the limit was raised. With 4096 needed and a limit of 1024 the start ends
    // here with status 1, before the plug-ins load and before anything listens, instead of failing
    // later when many clients are connected.
    if (budget.limit < budget.needed) {
      const std::string text =
          "vorlyn-smtpd: MaxSessions=" + std::to_string(settings.max_sessions) + " needs " +
          std::to_string(budget.needed) + " file descriptors, but the limit is " +
          std::to_string(budget.limit) + " (hard limit " + std::to_string(budget.hard_limit) +
          "); lower MaxSessions to " + std::to_string(budget.max_sessions) +
          " or raise the hard limit (ulimit -Hn, LimitNOFILE=)";
      log.Failure(text);
      // With log_to_stderr set, the log has already shown the text there. Otherwise it is
      // repeated, so that whoever starts the server by hand sees why it stopped.
      if (!settings.log_to_stderr) std::cerr << text << "\n";
      return 1;
    }
    log.Info("vorlyn-smtpd: file descriptor limit " + std::to_string(budget.limit) + ", " +
             std::to_string(budget.needed) + " needed at most");
  }

  hostkit::SessionLog session_log;
  // The path and the mode passed to Open below hang on the same setting and must change together:
  // a folder for one file per session, a single file otherwise.
  const std::string session_path =
      settings.session_log_per_session ? settings.session_log_folder : settings.session_log_file;
  if (!session_log.Open(settings.session_log_per_session
                            ? hostkit::SessionLog::Mode::kFilePerSession
                            : hostkit::SessionLog::Mode::kSingleFile,
                        session_path, &error)) {
    log.Failure("vorlyn-smtpd: session log: " + error);
  }
  UsersFile users;
  // LoadAddresses fills users while this is constructed, so users has to be declared first and
  // must outlive the server that is handed its address.
  hostkit::HostServices host(log, LoadAddresses(settings, log, &users), workdir);
  hostkit::AddressRanges exempt;
  std::vector<std::string> bad;
  exempt.AddList(settings.exempt, &bad);
  for (const std::string& b : bad) log.Failure("vorlyn-smtpd: Exempt: not a range: " + b);
  hostkit::ShortTermBlacklist blacklist;
  // The longest listing the server makes (BlacklistTTL's upper bound) bounds what it takes
  // from the other hosts.
  const std::unique_ptr<hostkit::SharedBlacklist> shared_blacklist =
      hostkit::SharedBlacklist::Start(
          workdir, "vorlyn-smtpd", &blacklist, uint64_t{7} * 86400 * 1000,
          [&log](int32_t priority, const std::string& line) { log.Write(10, priority, line); });
  // The block time is scaled by 1000 on its way in: a setting of 600 arrives as 600000.
  ClientLimits limits(ClientLimits::Limits{
      settings.max_client_sessions, settings.max_client_connect_rate,
      settings.max_client_auth_failures, settings.client_auth_block_time * 1000,
      settings.client_network_factor});
  hostkit::SessionRegistry registry;
  // The installed pointer refers to a local object, so it is replaced by null before this function
  // returns.
  hostkit::SessionRegistry::Install(&registry);
  // The plug-in observes its own rules too (blacklistings and list entries included).
  host.SetObserveMode(settings.observe);
  // Paired with Uninstall at the end, which comes after the daemons have closed. The observe mode
  // is set first, so that it already holds when the host goes into use.
  host.Install();

  hostkit::StatisticsStore& stats = host.stats();
  const int32_t category = stats.CreateCategory("vorlyn-smtpd");
  // Ties the ids that the server counts under to the labels and kinds shown. A new counter of the
  // server needs a row here as well as its ServerStat value, and the rows are added before a
  // session can count.
  const struct {
    ServerStat id;
    const char* label;
    int32_t kind;
  } items[] = {
      {kStatSessions, "Sessions", hostkit::StatisticsStore::kKindCount},
      {kStatSessionsNow, "Sessions now", hostkit::StatisticsStore::kKindCurrent},
      {kStatSessionsPeak, "Sessions - peak", hostkit::StatisticsStore::kKindPeak},
      {kStatMessagesAccepted, "Messages accepted", hostkit::StatisticsStore::kKindCount},
      {kStatMessagesRefused, "Messages refused", hostkit::StatisticsStore::kKindCount},
      {kStatRecipientsRefused, "Recipients refused", hostkit::StatisticsStore::kKindCount},
      {kStatRefusedBlacklist, "Connections refused (short-term blacklist)",
       hostkit::StatisticsStore::kKindCount},
      {kStatRefusedLimit, "Connections refused (session limit)",
       hostkit::StatisticsStore::kKindCount},
      {kStatDeliveryFailures, "Delivery failures", hostkit::StatisticsStore::kKindCount},
      {kStatRefusedClientLimit, "Connections refused (per-client limits)",
       hostkit::StatisticsStore::kKindCount},
      {kStatRefusedHeaderFields, "Messages refused (too many header fields)",
       hostkit::StatisticsStore::kKindCount},
  };
  for (const auto& item : items) stats.AddItem(category, item.label, item.id, item.kind);
  // The decisions the admin page lists, reloaded from the last run.
  hostkit::DecisionLog decisions(static_cast<size_t>(settings.history_size));
  {
    size_t skipped = 0;
    std::string decisions_error;
    // Neither an unusable file nor unreadable lines stop the start: the first leaves the history
    // in memory for this run, the second are counted and logged as one number.
    if (!decisions.Open(workdir + "/decisions.log", &skipped, &decisions_error,
                        [&log](const std::string& text) { log.Failure("vorlyn-smtpd: " + text); })) {
      log.Failure("vorlyn-smtpd: " + decisions_error + "; decisions are kept in memory only");
    }
    if (skipped > 0) {
      log.Failure("vorlyn-smtpd: decisions.log: " + std::to_string(skipped) +
                  " unreadable lines skipped");
    }
  }
  const hostkit::ObserveMode observe(settings.observe, kStatObservedRefuse);
  observe.AddItems(stats, category);

  int status = 0;
  {
    // The inner block makes the admin page, the reload, the server and the daemons go, in that
    // order, before the host is uninstalled below. Objects they point to, such as blacklist,
    // limits and registry, are declared outside it and so outlive them.
    hostkit::Daemons daemons(host);
    const int running = daemons.LoadAll(workdir + "/daemon.ini");
    // With no daemon running the readiness entry is false, but the server still goes on to listen.
    host.readiness().Set("plug-in loaded", running > 0,
                         std::to_string(running) + " daemons running (daemon.ini)");
    host.readiness().Set("listening", false, "not yet");
    if (shared_blacklist) shared_blacklist->AddReadiness(host.readiness());
    // Holds plain pointers and owns nothing. The members are filled in before the Server is built
    // from it.
    SessionEnvironment env;
    env.settings = &settings;
    env.host = &host;
    env.users = &users;
    env.exempt = &exempt;
    env.blacklist = &blacklist;
    env.shared_blacklist = shared_blacklist.get();
    env.limits = &limits;
    env.session_log = &session_log;
    env.registry = &registry;
    env.server_stats = category;
    env.observe = &observe;
    env.decisions = &decisions;
    Server server(env);
    hostkit::FolderReload reload(
        catalog, ServerStartOnlyKeys(),
        {"vorlyn-smtpd",
         [&log](bool failure, const std::string& line) {
           if (failure) {
             log.Failure(line);
           } else {
             log.Info(line);
           }
         },
         [&daemons] { return daemons.ReloadAll(); }, &NotifyServiceManager});
    // The callback refers to reload, which is declared after the server and so is destroyed before
    // it. That holds because Run has returned by then.
    server.SetReload([&reload] { reload.Run(); });
    // The admin page runs CONFIGURE, so it stops before the daemons close down.
    std::unique_ptr<admin::AdminServer> admin;
    // Without an admin address the pointer stays null, which is why it is tested before Start and
    // Stop.
    if (settings.admin_listen) {
      admin::AdminEnvironment admin_env{
          *settings.admin_listen, settings.admin_token_file, settings.admin_ports_file,
          settings.log_file, workdir, &host, daemons.ConfigurableDaemons(), "vorlyn-smtpd",
          "admin.history", shared_blacklist.get()};
      admin_env.decisions = &decisions;
      admin_env.blacklist = &blacklist;
      admin = std::make_unique<admin::AdminServer>(std::move(admin_env));
    }
    // A failed Listen sets the status but does not return, so that the shared shutdown below still
    // stops the admin page, closes the daemons and uninstalls the host.
    if (!server.Listen(&error)) {
      log.Failure("vorlyn-smtpd: " + error);
      status = 1;
    } else {
      host.readiness().Set("listening", true, "accepting SMTP connections");
      // Started after the SMTP side listens; its failure is logged and mail service continues.
      if (admin && !admin->Start(&error)) {
        log.Failure("vorlyn-smtpd: " + error + "; running without the admin page");
      }
      log.Info("vorlyn-smtpd: ready (stop with Ctrl-C or kill -TERM " + std::to_string(getpid()) +
               ")");
      // Sent once connections can be accepted, so units ordered after this service do not start
      // too early. Run then holds this thread until the server is told to stop.
      NotifyServiceManager("READY=1");
      server.Run();
      NotifyServiceManager("STOPPING=1");
    }
    if (admin) admin->Stop();
    // Writes the figures before the daemons close, leaving the final counts for --stats to read
    // after the server has stopped.
    server.WriteStats();
    daemons.CloseAll();
  }
  // The server's signal set gave SIGHUP its default action back as it went.
  std::signal(SIGHUP, SIG_IGN);
  host.Uninstall();
  hostkit::SessionRegistry::Install(nullptr);
  log.Info("vorlyn-smtpd: stopped");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // whole process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string workdir = "vorlyn-demo";
  bool stats = false;
  bool hash = false;
  bool check = false;
  std::string hash_address;
  vorlyn::hostkit::LookupRequest lookup;
  bool lookup_wanted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value matches just when one follows. A trailing --workdir falls
    // through to the usage text instead of reading past the arguments.
    if (arg == "--workdir" && i + 1 < argc) {
      workdir = argv[++i];
    } else if (arg == "--stats") {
      stats = true;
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
      std::cout << "vorlyn-smtpd " VORLYN_VERSION "\n";
      return 0;
    } else if (arg == "--hash-password") {
      hash = true;
      // The address is optional: the next argument is taken unless it begins with '-'. In
      // "--hash-password --workdir d" the address stays empty and --workdir is read as an option.
      if (i + 1 < argc && argv[i + 1][0] != '-') hash_address = argv[++i];
    } else {
      return Usage();
    }
  }
  try {
    // When several commands are given, the order of these tests decides: hash, lookup, statistics,
    // check. So "--check --stats" shows the statistics; with none of them the program serves.
    if (hash) return HashPasswordCommand(hash_address);
    if (lookup_wanted) {
      return vorlyn::hostkit::RunDnsLookup(workdir, lookup, std::cout, std::cerr);
    }
    // Reached just without --lookup, where a sender or HELO name has no use; refusing it keeps a
    // mistyped lookup from starting a server.
    if (!lookup.sender.empty() || !lookup.helo.empty()) return Usage();
    if (stats) return StatsCommand(workdir);
    if (check) return CheckCommand(workdir);
    return Serve(workdir);
  } catch (const std::exception& e) {
    // Catches what the commands let through, such as the file system calls in Serve that take no
    // error code, and turns it into a message and status 1.
    std::cerr << "vorlyn-smtpd: " << e.what() << "\n";
    return 1;
  }
}
