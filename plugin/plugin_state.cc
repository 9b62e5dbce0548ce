/*
 * Holds the plug-in's module-wide switches and turns the raw parameter text into the seven
 * characters they are read from. Startup calls NormaliseParameter first, then ParameterProblem
 * with the raw text and the result, and stores the result last. The accessors use relaxed atomics,
 * so each value is whole by itself, but nothing orders one against another. The daemon name is a
 * plain string and relies on being set before handlers run.
 */
#include "plugin/plugin_state.h"

#include <atomic>

#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::host {
namespace {

// Spells out kDefaultParameter; the two must stay equal, since ResetPluginState restores the state
// at load from that constant.
std::atomic<char> g_parameter[kParameterLength] = {'1', '0', '0', '0', '0', '1', '0'};
std::atomic<bool> g_ddos_blacklist{false};
std::atomic<int32_t> g_statistics_mode{1};
std::atomic<bool> g_verbose{false};
std::atomic<bool> g_own_module{false};
std::string g_daemon_name;  // written by STARTUP only, before any handler runs

}  // namespace

char ParameterChar(int position) {
  if (position < 1 || position > kParameterLength) return '0';
  return g_parameter[position - 1].load(std::memory_order_relaxed);
}

void SetParameterChar(int position, char c) {
  if (position < 1 || position > kParameterLength) return;
  g_parameter[position - 1].store(c, std::memory_order_relaxed);
}

std::string ParameterString() {
  std::string text;
  for (int i = 1; i <= kParameterLength; ++i) text.push_back(ParameterChar(i));
  return text;
}

// Characters past the seventh are ignored.
void SetParameterString(const std::string& text) {
  for (int i = 1; i <= kParameterLength; ++i) {
    SetParameterChar(i, i <= static_cast<int>(text.size()) ? text[i - 1] : '0');
  }
}

bool DdosBlacklistOn() { return g_ddos_blacklist.load(std::memory_order_relaxed); }
void SetDdosBlacklistOn(bool on) { g_ddos_blacklist.store(on, std::memory_order_relaxed); }

int32_t StatisticsMode() { return g_statistics_mode.load(std::memory_order_relaxed); }
void SetStatisticsMode(int32_t mode) { g_statistics_mode.store(mode, std::memory_order_relaxed); }

bool VerboseLogging() { return g_verbose.load(std::memory_order_relaxed); }
void SetVerboseLogging(bool on) { g_verbose.store(on, std::memory_order_relaxed); }

const std::string& DaemonName() { return g_daemon_name; }
void SetDaemonName(const std::string& name) { g_daemon_name = name; }

bool OwnModuleFound() { return g_own_module.load(std::memory_order_relaxed); }
void SetOwnModuleFound(bool found) { g_own_module.store(found, std::memory_order_relaxed); }

void ResetPluginState() {
  SetParameterString(kDefaultParameter);
  SetDdosBlacklistOn(false);
  SetStatisticsMode(1);
  SetVerboseLogging(false);
  SetOwnModuleFound(false);
  g_daemon_name.clear();
}

std::string NormaliseParameter(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultParameter;
  std::string work(text);
  if (work.size() > 255) work.resize(255);
  size_t blanks = work.find_first_not_of(' ');
  work.erase(0, blanks == std::string::npos ? work.size() : blanks);
  int32_t number = 0;
  // Only a gate for longer texts: the whole text must read as a number, so "1100010 " with its
  // trailing blank gives the default.
  if (!support::ParseSettingInt(std::string_view(work), &number)) return kDefaultParameter;
  // Five to seven characters are kept as written and padded: "11000" becomes "1100000". Other
  // lengths count by value, so "1" gives "1100010" and "3" the default.
  if (work.size() >= 5 && work.size() <= 7) return work + std::string(7 - work.size(), '0');
  return number == 1 || number == 2 ? "1100010" : kDefaultParameter;
}

// Judges the text as given, so "  1100010" is reported although it normalises to valid switches.
std::string ParameterProblem(const char* text, const std::string& used) {
  if (text == nullptr || *text == '\0') {
    return "Vorlyn: No switches after the library path in daemon.ini, using " + used;
  }
  const std::string_view given(text);
  bool fine = given.size() == static_cast<size_t>(kParameterLength);
  for (size_t i = 0; fine && i < given.size(); ++i) {
    // The index starts at 0, so 5 is position 6.
    fine = given[i] == '0' || given[i] == '1' || (i == 5 && given[i] == '2');
  }
  if (fine) return "";
  std::string shown = support::SingleLine(given.substr(0, 32));
  if (given.size() > 32) shown += "...";
  return "Vorlyn: Switches \"" + shown +
         "\" are not seven switches (0 or 1; position 6: 0, 1 or 2), using " + used +
         " (a switch other than 1 is off)";
}

}  // namespace vorlyn::host
