#include "plugin/startup.h"

#include <cerrno>
#include <exception>
#include <mutex>

#include "dialog/smtp_config.h"
#include "dialog/win_lib.h"
#include "events/rule_gate.h"
#include "events/shared_lists.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "plugin/registrations.h"
#include "lists/cleanup.h"
#include "lists/shadow_list.h"
#include "lists/subject_filter.h"
#include "lists/subject_watch.h"
#include "lists/watch_list.h"
#include "platform/dialog.h"
#include "platform/error_text.h"
#include "platform/library.h"
#include "settings/settings.h"
#include "stats/statistics.h"
#include "stats/zone_statistics.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::host {
namespace {

// Set by a successful STARTUP, cleared by CLOSEDOWN: RELOAD reads nothing outside.
bool g_running = false;
std::mutex g_reload_mu;  // one reload at a time

// Accepts 4.5 and later: 4.4 fails, 4.5 passes, and 5.0 passes whatever its minor number.
bool VersionAccepted() {
  const uint8_t major = HostMajorVersion(), minor = HostMinorVersion();
  return major > 4 || (major == 4 && minor >= 5);
}

// The registrations in STARTUP's order, each only while every earlier one succeeded.
bool RegisterAll() {
  struct Step {
    int32_t event;
    bool wanted;
  };
  // The conditions are evaluated when the table is built, so the parameter string and the add-on
  // detection must be settled before this function is called.
  const Step steps[] = {
      {kEventMailFrom, ParameterOn(2)},
      {kEventConnect, true},
      {kEventSessionStart, QuorrelPresent() || DravixPresent()},
      {kEventHelo, true},
      {kEventAuth, true},
      {kEventRcptTo, true},
      {kEventData, true},
      {kEventHeaderLine, true},
      {kEventDataEnd, true},
      {kEventClose, QuorrelPresent() || ParameterOn(7)},
  };
  for (const Step& step : steps) {
    if (step.wanted && !RegisterHandler(step.event)) return false;
  }
  return true;
}

}  // namespace

void StartUnits() {
  support::StartUtils();
  stats::StartStatistics();
  DetectAddons();
  lists::ResetWatchLists();
  lists::ResetSubjectWatch();
  lists::ResetSubjectFilter();
  lists::ResetShadowList();
  lists::StartCleanup();
}

void StopUnits() {
  // The lists are released by their own destructors; only the bound libraries need an
  // explicit release, before the plug-in's code goes away (the sharing thread calls into it).
  events::StopSharing();
  ReleaseAddons();
}

uint8_t Startup(const HostInterface* block, const char* name, const char* param) {
  if (block == nullptr) return 0;
  SetOwnModuleFound(platform::OwnModuleIs(platform::LibraryFileName("vorlyn")));
  SetDaemonName(name ? name : "");
  CopyInterface(block);
  if (!VersionAccepted()) {
    WriteLog(kLogGeneral, kPriorityFailure, "Vorlyn could not load (version error)");
    return 0;
  }
  stats::RegisterStatistics();
  const std::string switches = NormaliseParameter(param);
  if (const std::string problem = ParameterProblem(param, switches); !problem.empty()) {
    WriteLog(kLogGeneral, kPriorityFailure, problem);
  }
  SetParameterString(switches);
  SetDdosBlacklistOn(ParameterOn(7));
  settings::LoadHostSettings();
  settings::LogOwnAddresses();
  if (QuorrelPresent()) WriteLog(kLogGeneral, kPriorityInfo, "Vorlyn: Quorrel addon found");
  if (OrvikPresent()) WriteLog(kLogGeneral, kPriorityInfo, "Vorlyn: Orvik addon found");
  if (DravixPresent()) WriteLog(kLogGeneral, kPriorityInfo, "Vorlyn: DNSBL addon found");
  settings::LoadOwnSettings();
  events::RegisterRuleStatistics();
  lists::LoadSpamSignatures();
  events::StartSharing();
  if (!RegisterAll()) {
    WriteLog(kLogGeneral, kPriorityFailure, "Vorlyn failed to load (event handler error)");
    return 0;
  }
  WriteLog(kLogGeneral, kPrioritySuccess, "Vorlyn loaded successfully");
  {
    std::lock_guard<std::mutex> lock(g_reload_mu);
    g_running = true;
  }
  return 1;
}

int32_t Closedown(const HostInterface* block) {
  if (block == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(g_reload_mu);
    g_running = false;
  }
  events::StopSharing();
  stats::RemoveStatistics(block);
  stats::RemoveZoneStatistics(block);
  const int32_t order[] = {kEventMailFrom, kEventData, kEventConnect, kEventSessionStart,
                           kEventHelo,     kEventAuth, kEventRcptTo,  kEventHeaderLine,
                           kEventDataEnd,  kEventClose};
  for (int32_t event : order) DeregisterHandler(block, event);
  return 0;
}

int32_t Reload() {
  std::lock_guard<std::mutex> lock(g_reload_mu);
  if (!g_running) return 0;
  try {
    // Each step publishes a whole new list; the add-ons' own settings are read at start only.
    settings::LoadHostSettings();
    settings::LoadOwnSettings(/*reload=*/true);
    lists::ReloadSpamSignatures();
  } catch (const std::exception& e) {
    WriteLog(kLogGeneral, kPriorityFailure,
             std::string("Vorlyn: reloading the settings failed: ") + e.what());
    return 0;
  }
  WriteLog(kLogGeneral, kPrioritySuccess, "Vorlyn: settings reloaded");
  return 1;
}

uint8_t Configure() {
  const intptr_t owner = GetHostValue(kHostValueMainWindow);
  // This value stays when the dialog is not tried at all, so the error box then reports a missing
  // file.
  int error = ENOENT;
  // Without its own module the plug-in has no dialog template to show.
  if (OwnModuleFound() && dialog::RunConfigurationDialog(owner, &error) != -1) return 1;
  const std::string text = dialog::ErrorBoxText(error);
  if (!platform::ShowErrorBox(owner, "System error", text)) {
    // No box to show it in: the log carries the system's text instead.
    WriteLog(kLogGeneral, kPriorityFailure, "System error: " + text);
  }
  WriteLog(kLogGeneral, kPriorityFailure, "Vorlyn: Failed opening configuration dialog");
  return 1;
}

}  // namespace vorlyn::host
