// --hash-password's input: on a terminal the password is asked for twice with the echo off (the
// two must agree); from a pipe or a file it is the first line, as scripts pass it.
#ifndef VORLYN_SMTPD_PASSWORD_PROMPT_H_
#define VORLYN_SMTPD_PASSWORD_PROMPT_H_

#include <string>

namespace vorlyn::smtpd {

// Reads the password from in. When in is a terminal, prompts on it, turns its echo off while
// the password is typed (and back on, also on failure), and asks again; false and *error when
// the two differ, the password is empty, or the input ends. Otherwise the first line (a trailing
// CR dropped); false when there is none.
bool ReadPassword(int in, std::string* password, std::string* error);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_PASSWORD_PROMPT_H_
