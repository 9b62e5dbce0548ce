#include "dialog/smtp_config.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/template100.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "plugin/registrations.h"
#include "lists/cleanup.h"
#include "lists/subject_filter.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "stats/statistics.h"
#include "support/text.h"

namespace vorlyn::dialog {
namespace {

constexpr const char* kSignatureFile = "smtpspam.sig";

// The position of the parameter string that a check box shows.
int PositionOf(int32_t box) { return box == kIdDdos ? 7 : box - 1000; }

// Empty lines count here, unlike in ReplaceFilterFromEditBox: "a", an empty line and "b" make
// three.
int LinesIn(const std::string& text) {
  return static_cast<int>(support::SplitLines(text).size());
}

// The edit box's text as the new signature list: its non-empty lines, in order.
void ReplaceFilterFromEditBox(DialogWindow& window) {
  const std::string text = window.Text(kIdSignatures);
  std::vector<std::string> entries;
  for (std::string_view line : support::SplitLines(text)) {
    if (!line.empty()) entries.emplace_back(line);
  }
  // What the administrator adds counts as added to the filter, as the learned subjects do.
  const std::vector<std::string> before = lists::SubjectFilterEntries();
  const std::set<std::string_view> known(before.begin(), before.end());
  std::set<std::string_view> added;
  for (const std::string& entry : entries) {
    if (!known.contains(entry)) added.insert(entry);
  }
  const int32_t count = static_cast<int32_t>(added.size());
  lists::ReplaceSubjectFilter(std::move(entries));
  if (count > 0) stats::CountStatistic(stats::kSubjectFilterAdded, count);
}

void SwitchRegistration(int32_t event, bool on) {
  if (on) {
    host::RegisterHandler(event);
  } else {
    host::DeregisterHandler(host::InterfaceCopy(), event);
  }
}

// Writes the learn times, the signatures, then the parameter string. When a file cannot be
// written nothing after it is saved and nothing is logged.
void Save() {
  std::string text;
  for (const std::string& entry : lists::SubjectFilterEntries()) text += entry + "\r\n";
  // Learn times go into a file of their own, so that "smtpspam.sig" stays one signature per
  // line for every build that reads it. They are written first: a learned signature that
  // reached "smtpspam.sig" without its learn time would come back as the administrator's,
  // matching inside other subjects and never expiring.
  if (!platform::WriteFileAtomically(lists::kLearnedSignatureFile,
                                     lists::LearnedSignatureFileText())) {
    return;
  }
  if (!platform::WriteFileAtomically(kSignatureFile, text)) return;
  settings::SaveParameterString();
}

void BoxClicked(DialogWindow& window, int32_t id) {
  // The box has already flipped when its click arrives, so this reads the new state. Ticking box
  // 1003, for example, writes '1' at position 3.
  const bool checked = window.IsChecked(id);
  host::SetParameterChar(PositionOf(id), checked ? '1' : '0');
  if (id == kIdSubjectFilter) {
    SetEnabled(window, kIdSignatures, checked);
  } else if (id == kIdBadLocalSender) {
    SwitchRegistration(kEventMailFrom, checked);
  } else if (id == kIdDdos) {
    host::SetDdosBlacklistOn(checked);
    // With the tracker present its close handler is left alone, and the box changes only the
    // blacklist switch.
    if (!host::QuorrelPresent()) SwitchRegistration(kEventClose, checked);
  }
  SetEnabled(window, kIdSave, true);
}

}  // namespace

void Initialise(DialogWindow& window) {
  const uint8_t terminated = stats::TerminatedPercent();
  // 255 lies outside any percentage and means there is none to show; the caption then stays as it
  // is.
  if (terminated != 255) {
    window.SetCaption("Vorlyn Configuration (" + std::to_string(terminated) + "% terminated)");
  }
  // One snapshot serves both the edit box and the count compared below, so an entry added
  // meanwhile on another thread cannot make the two disagree.
  const std::vector<std::string> signatures = lists::SubjectFilterEntries();
  for (const std::string& signature : signatures) {
    window.AppendText(kIdSignatures, signature + "\r\n");
  }
  const std::string parameter = host::ParameterString();
  // Counts from 1, as SetParameterChar does, so n is also the number in the control id: n = 2
  // checks box 1002.
  for (size_t n = 1; n <= parameter.size(); ++n) {
    const char c = parameter[n - 1];
    if (n == 6) {
      if (c >= '0' && c <= '9') {
        const int digit = c - '0';
        // Only 0 to 2 have a button, yet any digit becomes the mode: '3' sets mode 3 with no
        // button checked. A character that is not a digit shows Basic and leaves the mode
        // unchanged.
        if (digit <= 2) window.Check(kIdStatsNone + digit, true);
        host::SetStatisticsMode(digit);
      } else {
        window.Check(kIdStatsBasic, true);
      }
    } else if (c == '1') {
      window.Check(n == 7 ? kIdDdos : static_cast<int32_t>(1000 + n), true);
    }
  }
  if (parameter.size() < 7) window.Check(kIdStatsBasic, true);
  // Has to follow the loop, which decides whether the filter box is checked.
  SetEnabled(window, kIdSignatures, window.IsChecked(kIdSubjectFilter));
  std::string file;
  const int file_lines = platform::ReadWholeFile(kSignatureFile, &file) ? LinesIn(file) : 0;
  // Compares numbers of lines, not their text. A file that cannot be read counts as zero lines, so
  // Save starts disabled with an empty list and enabled with one signature.
  SetEnabled(window, kIdSave, file_lines != static_cast<int>(signatures.size()));
  SetEnabled(window, kIdApply, false);
  if (!host::QuorrelPresent()) window.SetText(kIdReset, "Reload ini");
}

void Command(DialogWindow& window, int32_t id, int32_t notification) {
  switch (id) {
    case kIdSubjectFilter:
    case kIdBadLocalSender:
    case kIdIdenticalAddress:
    case kIdMassMailing:
    case kIdCharset:
    case kIdDdos:
      BoxClicked(window, id);
      break;
    case kIdStatsNone:
    case kIdStatsBasic:
    case kIdStatsDetails:
      // The radio ids are consecutive, so the offset from kIdStatsNone is the mode itself: Details
      // gives mode 2 and the character '2'.
      host::SetStatisticsMode(id - kIdStatsNone);
      host::SetParameterChar(6, static_cast<char>('0' + (id - kIdStatsNone)));
      stats::RegisterStatistics();
      SetEnabled(window, kIdSave, true);
      break;
    case kIdSignatures:
      // The edit box reports other events too, such as focus; only a change of text makes Apply
      // and Save available.
      if (notification == kNotifyEditChanged) {
        SetEnabled(window, kIdApply, true);
        SetEnabled(window, kIdSave, true);
      }
      break;
    case kIdApply:
      settings::ReloadComplianceExceptions();
      ReplaceFilterFromEditBox(window);
      // Save stays enabled, since Apply changes only the list in memory.
      SetEnabled(window, kIdApply, false);
      host::WriteLog(host::kLogGeneral, host::kPrioritySuccess,
                     "Vorlyn: Updated spam signatures applied");
      break;
    case kIdSave:
      settings::ReloadComplianceExceptions();
      // Does Apply's work first, so that edits not yet applied are in the list that Save writes.
      ReplaceFilterFromEditBox(window);
      Save();
      SetEnabled(window, kIdApply, false);
      SetEnabled(window, kIdSave, false);
      break;
    case kIdDone:
      window.End(0);
      break;
    case kIdReset:
      settings::LoadOwnSettings();
      lists::ResetBlacklist();
      break;
    default:
      break;
  }
}

void Close(DialogWindow& window) { window.End(0); }

intptr_t VORLYN_CDECL SmtpConfigProc(void* dialog, uint32_t message, uintptr_t wparam,
                                     intptr_t /*lparam*/) {
  try {
    PlatformDialogWindow window(dialog);
    switch (message) {
      case kDialogMessageInit:
        Initialise(window);
        break;
      case kDialogMessageCommand:
        // The low 16 bits carry the control id and the next 16 the notification: 0x010003E9 is
        // control 1001 with notification 0x0100.
        Command(window, static_cast<int32_t>(wparam & 0xFFFF),
                static_cast<int32_t>((wparam >> 16) & 0xFFFF));
        break;
      case kDialogMessageClose:
        Close(window);
        break;
      default:
        break;
    }
  } catch (...) {
    // A failure stays inside the dialog; the host's call returns normally.
  }
  return 0;
}

intptr_t RunConfigurationDialog(intptr_t owner, int* error) {
  return platform::RunModalDialog(owner, kTemplate100, &SmtpConfigProc, error);
}

}  // namespace vorlyn::dialog
