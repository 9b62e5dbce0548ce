// Plays an administrator who clicks Save in the plug-in's configuration dialog again and again,
// so that a test can kill the process at any moment of a save. Loads vorlyn.so and quorrel.so
// into the test host's fresh working folder with "daemon.ini" and "smtpspam.sig" in the first
// state of save_states.h, prints that folder's path on a line of its own, then alternates: the
// second state's signatures typed and box 1003 clicked, Save; the first state's, Save; ... until
// it is killed or the time given (seconds, default 30) has passed. The folder is left behind
// when the process is killed: the test removes it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/crash/save_states.h"
#include "tests/testhost/test_host.h"

namespace {

constexpr int32_t kEditBox = 106;
constexpr int32_t kIdenticalAddressBox = 1003;
constexpr int32_t kSaveButton = 1;

}  // namespace

int main(int argc, char** argv) {
  using vorlyn::testing::MakeState;
  using vorlyn::testing::SaveState;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const SaveState states[2] = {MakeState(true), MakeState(false)};

  vorlyn::testing::TestHost host;
  host.work_dir().Write("daemon.ini", states[0].daemon_ini);
  host.work_dir().Write("smtpspam.sig", states[0].signatures);
  if (!host.Install("quorrel.so") || !host.LoadPlugin() ||
      !host.Startup("Vorlyn", states[0].parameters.c_str())) {
    std::fprintf(stderr, "save_driver: the plug-in did not start\n");
    return 2;
  }
  std::printf("%s\n", host.work_dir().path().c_str());
  std::fflush(stdout);

  long saves = 0;
  host.dialog().SetScript([&](vorlyn::testing::TestDialog& dialog) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const SaveState& next = states[(saves + 1) % 2];
      dialog.Type(kEditBox, next.signatures);
      dialog.Click(kIdenticalAddressBox);
      dialog.Click(kSaveButton);
      ++saves;
    }
  });
  host.plugin().configure(nullptr, nullptr, nullptr);
  std::printf("%ld saves\n", saves);
  // Without a kill the files end in the state of the last save.
  const SaveState& last = states[saves % 2];
  const bool ok = host.work_dir().Read("smtpspam.sig") == last.signatures &&
                  host.work_dir().Read("daemon.ini") == last.daemon_ini;
  if (!ok) std::fprintf(stderr, "save_driver: the files do not hold the last save\n");
  host.Closedown();
  return ok ? 0 : 1;
}
