// The plug-in's module-wide switches: the seven-character parameter string, the statistics
// mode, verbose logging and the daemon name. The parameter string is written by the dialog
// while event handlers read it, so every character is an atomic; each read or write is one
// character.
#ifndef VORLYN_PLUGIN_PLUGIN_STATE_H_
#define VORLYN_PLUGIN_PLUGIN_STATE_H_

#include <cstdint>
#include <string>

namespace vorlyn::host {

constexpr int kParameterLength = 7;
constexpr const char* kDefaultParameter = "1000010";

// Position 1..7.
char ParameterChar(int position);
void SetParameterChar(int position, char c);
std::string ParameterString();
// Takes exactly seven characters (shorter texts are padded with '0').
void SetParameterString(const std::string& text);

// On when the position holds "1".
inline bool ParameterOn(int position) { return ParameterChar(position) == '1'; }
inline bool SubjectFilterOn() { return ParameterOn(1); }
inline bool BadLocalSenderOn() { return ParameterOn(2); }
inline bool IdenticalAddressTagOn() { return ParameterOn(3); }
inline bool MassMailingStopOn() { return ParameterOn(4); }
inline bool CharsetTagOn() { return ParameterOn(5); }

bool DdosBlacklistOn();
void SetDdosBlacklistOn(bool on);

// 0 none, 1 basic, 2 details; 1 at load.
int32_t StatisticsMode();
void SetStatisticsMode(int32_t mode);

bool VerboseLogging();
void SetVerboseLogging(bool on);

const std::string& DaemonName();
void SetDaemonName(const std::string& name);

// Whether STARTUP found the plug-in's own module by its file name.
bool OwnModuleFound();
void SetOwnModuleFound(bool found);

// Back to the state at load.
void ResetPluginState();

// The parameter text normalised to seven characters (null or empty gives the default).
std::string NormaliseParameter(const char* text);
// The log line for a parameter text that is not seven switches (0 or 1, position 6 also 2),
// naming what was given and the switches used in its place; empty when the text is fine.
std::string ParameterProblem(const char* text, const std::string& used);

}  // namespace vorlyn::host

#endif  // VORLYN_PLUGIN_PLUGIN_STATE_H_
