// The two states that the save driver alternates between, shared with the test that kills it:
// the signature list and "daemon.ini" as the dialog's Save writes them in each. Constants only.
#ifndef VORLYN_TESTS_CRASH_SAVE_STATES_H_
#define VORLYN_TESTS_CRASH_SAVE_STATES_H_

#include <string>

namespace vorlyn::testing {

struct SaveState {
  std::string parameters;  // the plug-in's parameter string
  std::string signatures;  // "smtpspam.sig" as Save writes it
  std::string daemon_ini;  // "daemon.ini" as Save leaves it
};

// Daemon entries around the plug-in's, so that the file is a few pages long and a write of it
// takes more than one system call's worth of time.
inline std::string OtherDaemons(char tag) {
  std::string text;
  for (int i = 0; i < 120; ++i) {
    text += "Other" + std::to_string(i) + "=/srv/daemons/other-" + tag + "-" +
            std::string(24, static_cast<char>('a' + i % 26)) + ".so;" + std::to_string(i) + "\r\n";
  }
  return text;
}

inline SaveState MakeState(bool first) {
  SaveState state;
  // Box 1003 (character 3) is what the driver clicks between saves.
  state.parameters = first ? "1110010" : "1100010";
  if (first) {
    state.signatures = "Cheap watches\r\nSale now on\r\n";
  } else {
    for (int i = 0; i < 300; ++i) {
      state.signatures += "Signature number " + std::string(1 + i % 40, 'x') + " end\r\n";
    }
  }
  state.daemon_ini = "[Daemons]\r\n" + OtherDaemons('p') +
                     "Vorlyn=/srv/vorlyn.so;" + state.parameters + "\r\n" + OtherDaemons('q');
  return state;
}

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_CRASH_SAVE_STATES_H_
