/*
 * Fills a working folder for a demo server. The ini texts are put together from the default
 * settings and the demo domain and go through one DemoFolderWriter, which carries the list of
 * created files and the error; the two files with secrets are written by admin::WriteSecretFile()
 * instead. The libraries are copied last, and the first step that fails ends the run with false.
 */
#include "smtpd/demo_folder.h"

#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <random>

#include "admin/secret_file.h"
#include "hostkit/demo_folder.h"
#include "smtpd/password_hash.h"
#include "smtpd/server_settings.h"

namespace vorlyn::smtpd {
namespace {

std::string RandomPassword() {
  // Leaves out l, o, I, O, 0 and 1, which are easily misread when the password is typed from the
  // file.
  static constexpr char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device random;
  // Both bounds are included and sizeof counts the closing NUL: 56 characters make a size of 57,
  // so the last index is 55.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string password;
  for (int i = 0; i < 16; ++i) password.push_back(kLetters[pick(random)]);
  return password;
}

// Whether this machine has an IPv6 loopback to listen on (IPv6 may be turned off).
bool HasIPv6Loopback() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  // Port 0 lets the system choose a free port, so the probe cannot fail because a server already
  // holds a fixed one. The acceptor closes its socket when it goes out of scope.
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v6::loopback(), 0);
  acceptor.open(endpoint.protocol(), ec);
  // Opening an IPv6 socket is not proof enough: the bind also fails where ::1 is not configured.
  if (!ec) acceptor.bind(endpoint, ec);
  return !ec;
}

}  // namespace

std::string PluginLibraryFolder() { return hostkit::PluginLibraryFolder(VORLYN_PLUGIN_DIR); }

bool CreateDemoFolder(const std::string& folder, const std::string& library_folder,
                      std::vector<std::string>* created, std::string* error) {
  hostkit::DemoFolderWriter writer(folder, created, error);
  if (!writer.MakeFolder()) return false;
  ServerSettings settings = DefaultSettings();
  settings.host_name = std::string("mail.") + kDemoDomain;
  settings.admin_listen = hostkit::ListenAddress{"127.0.0.1", 8025};
  // Added only after the probe, so that the settings do not name an address this machine cannot
  // listen on.
  if (HasIPv6Loopback()) settings.listen.push_back(hostkit::ListenAddress{"::1", 2525});
  const std::string mercury = std::string("[MERCURY]\nLogLevel: 20\n\n[DOMAINS]\n") + kDemoDomain +
                              ": " + kDemoDomain + "\n";
  // Characters: subject filter, bad local senders, identical-address tag, (4, 5 off),
  // statistics basic, DDoS blacklisting off.
  const std::string daemons = "[Daemons]\nVorlyn=vorlyn.so;1110010\n";
  // The plug-in's rules at their defaults, with the one the demo's port depends on spelled out.
  const std::string rules =
      "; The plug-in's settings: see vorlyn.ini(5).\n"
      "[Rules]\n"
      "; Ports whose clients submit mail: the greeting rules (forged or bad greetings) are\n"
      "; relaxed there. The demo listens on 2525, so its greeting rules do not fire; list\n"
      "; 587 alone to try them on the demo port.\n"
      "SubmissionPorts=587, 2525\n"
      "; enforce (the default), observe or off, for every rule or one (ForgedGreeting=observe)\n"
      ";Mode=enforce\n"
      "; greeting (the default) or recipient: early refusals given at the first RCPT TO\n"
      ";EnforceAt=greeting\n"
      "\n[Exceptions]\n"
      "; Always accepted from clients not on the blacklist\n"
      "Recipients=postmaster, abuse\n";
  if (!writer.Write("MERCURY.INI", mercury) ||
      !writer.Write("smtpd.ini", SettingsFileText(settings)) ||
      !writer.Write("daemon.ini", daemons) || !writer.Write("vorlyn.ini", rules)) {
    return false;
  }
  // An existing users file is left as it is and no password is drawn, since a new one would not
  // match the hash stored there.
  if (!writer.Has("users")) {
    const std::string password = RandomPassword();
    const std::string hash = HashPassword(password);
    // An empty hash counts as a failure and stops here, before a users line without a hash can be
    // written.
    if (hash.empty()) return writer.Fail("cannot hash the demo password");
    const std::string users = "# address:crypt(3) hash (yescrypt or SHA-512); \"!\" = no login.\n"
                              "# Make a line with: vorlyn-smtpd --hash-password ADDRESS\n" +
                              std::string(kDemoUser) + ":" + hash + "\npostmaster@" +
                              kDemoDomain + ":!\n";
    // Secrets: made owner-only from the start (never readable by others, even for a moment).
    const std::string password_line = password + "\n";
    // The first element spells out its type because the compiler cannot deduce one from braces
    // alone; the second follows it.
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"users", &users},
                                     {"demo-password.txt", &password_line}}) {
      if (writer.Has(name)) continue;
      if (!admin::WriteSecretFile(folder + "/" + name, *text, error)) return false;
      // WriteSecretFile() works past the writer, which has to be told of the new file for it to
      // appear in *created.
      writer.Created(name);
    }
  }
  return writer.CopyLibraries(library_folder);
}

}  // namespace vorlyn::smtpd
