// Tests only: the scripted SMTP server as a program, for end-to-end tests that run the real
// servers in processes of their own. Each argument is one reply line of the script that every
// connection plays (the first is the banner). It prints "port N" once it listens, then answers
// each line "connections" on standard input with the number of connections accepted so far,
// and ends when standard input closes.
#include <iostream>
#include <string>
#include <vector>

#include "addons/orvik/smtp_responder.h"

int main(int argc, char** argv) {
  using vorlyn::orvik::testing::ResponderStep;
  std::vector<ResponderStep> script;
  for (int i = 1; i < argc; ++i) script.push_back(vorlyn::orvik::testing::Say(argv[i]));
  vorlyn::orvik::testing::SmtpResponder responder(std::move(script));
  std::cout << "port " << responder.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "connections") {
      std::cout << responder.connections() << std::endl;
    } else {
      std::cout << "unknown request" << std::endl;
    }
  }
  return 0;
}
