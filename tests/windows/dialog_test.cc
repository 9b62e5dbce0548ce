// The configuration dialog on Windows: template 100 as the resource script builds it into
// vorlyn.dll, and CONFIGURE showing it as a real modal dialog for a real host window (under
// Xvfb when run by scripts/windows-test.sh), with a screenshot in the build's test output.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> makes "interface" a keyword for COM; TestHost has a member of that name.
#undef interface

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dialog/template100.h"
#include "platform/library.h"
#include "tests/testhost/test_host.h"
#include "tests/windows/dialog_resource.h"

namespace vorlyn::testing {
namespace {

constexpr uint32_t kChildVisible = WS_CHILD | WS_VISIBLE;

// The window class and the type bits in its style that a template control kind stands for.
struct KindForm {
  const char* window_class;
  uint32_t type;
};

KindForm FormOf(int32_t kind) {
  switch (kind) {
    case kControlCheckBox:
      return {"button", BS_AUTOCHECKBOX};
    case kControlRadioButton:
      return {"button", BS_AUTORADIOBUTTON};
    case kControlPushButton:
      return {"button", BS_PUSHBUTTON};
    case kControlGroupBox:
      return {"button", BS_GROUPBOX};
    case kControlEdit:
      return {"edit", 0};
    case kControlStatic:
      return {"static", SS_LEFT};
    default:
      return {"?", 0xFFFFFFFF};
  }
}

// A resource names a system window class by its atom or by its name, in any case.
std::string ClassOf(const ResourceControl& control) {
  switch (control.class_atom) {
    case 0x80:
      return "button";
    case 0x81:
      return "edit";
    case 0x82:
      return "static";
    case 0:
      break;
    default:
      return "atom " + std::to_string(control.class_atom);
  }
  std::string name = control.class_name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

TEST(WindowsDialog, ResourceMatchesTemplate100) {
  const std::string path = TestHost::LibraryDir() + "/" + platform::LibraryFileName("vorlyn");
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << path;
  ResourceDialog got{};
  std::string error;
  const bool read = ReadDialogResource(module, dialog::kTemplate100.id, &got, &error);
  FreeLibrary(module);
  ASSERT_TRUE(read) << error;

  const DialogTemplate& want = dialog::kTemplate100;
  EXPECT_EQ(got.caption, want.caption);
  EXPECT_EQ(got.font, want.font);
  EXPECT_EQ(got.point_size, want.point_size);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
  EXPECT_EQ(got.style & (DS_CENTER | WS_SYSMENU | WS_CAPTION | WS_POPUP),
            static_cast<DWORD>(DS_CENTER | WS_SYSMENU | WS_CAPTION | WS_POPUP));
  ASSERT_EQ(got.controls.size(), static_cast<size_t>(want.control_count));
  for (int32_t i = 0; i < want.control_count; ++i) {
    const DialogControl& w = want.controls[i];
    const ResourceControl& g = got.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " \"" + w.text + "\"");
    const KindForm form = FormOf(w.kind);
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(ClassOf(g), form.window_class);
    EXPECT_EQ(g.text, w.text);
    EXPECT_EQ(g.style, kChildVisible | form.type | w.style);
    EXPECT_EQ(g.ex_style, w.ex_style);
    EXPECT_EQ(g.x, w.x);
    EXPECT_EQ(g.y, w.y);
    EXPECT_EQ(g.cx, w.cx);
    EXPECT_EQ(g.cy, w.cy);
  }
}

// ---- CONFIGURE as the host calls it ---------------------------------------------------------

std::string WindowText(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ItemText(HWND dialog, int id) {
  char text[1024] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

struct DialogSearch {
  std::string prefix;
  HWND found = nullptr;
};

// EnumWindows's callback (the system's calling convention, which a lambda cannot take).
BOOL CALLBACK MatchDialog(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<DialogSearch*>(data);
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::string(class_name) == "#32770" && IsWindowVisible(window) &&
      WindowText(window).rfind(s->prefix, 0) == 0) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// The first visible dialog window whose caption begins with prefix, or null.
HWND FindDialog(const std::string& prefix) {
  DialogSearch search{prefix};
  EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForDialog(const std::string& prefix, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND found = FindDialog(prefix)) return found;
    Sleep(50);
  }
  return nullptr;
}

// The X server's picture of the whole screen, by the Linux screenshot program (Wine starts
// Linux programs too); waits until its file is complete.
bool TakeScreenshot(const std::string& name, std::string* error) {
  const std::string linux_path = std::string(VORLYN_SCREENSHOT_LINUX_DIR) + "/" + name;
  const std::string windows_path = std::string(VORLYN_SCREENSHOT_DIR) + "/" + name;
  DeleteFileA(windows_path.c_str());
  std::string command = "/usr/bin/import -window root " + linux_path;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    *error = "cannot run " + command + " (Debian package imagemagick)";
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LONGLONG last_size = -1;
  int steady = 0;
  for (int i = 0; i < 200 && steady < 3; ++i) {
    Sleep(100);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(windows_path.c_str(), GetFileExInfoStandard, &data)) continue;
    const LONGLONG size = (LONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    steady = size > 0 && size == last_size ? steady + 1 : 0;
    last_size = size;
  }
  if (steady < 3) *error = "no screenshot appeared at " + linux_path;
  return steady >= 3;
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

// The host's main window, on the thread that calls CONFIGURE.
HWND CreateHostWindow() {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = &HostWindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  window_class.lpszClassName = "VorlynTestHost";
  RegisterClassA(&window_class);
  return CreateWindowExA(0, "VorlynTestHost", "Mail server", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                         640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

bool Registered(const TestHost& host, int32_t event) {
  for (const Registration& r : host.registrations()) {
    if (r.event == event) return true;
  }
  return false;
}

TEST(WindowsDialog, ConfigureShowsTemplate100ForTheHostWindow) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no X display: scripts/windows-test.sh runs this under Xvfb";
  }
  TestHost host;
  host.work_dir().Write("daemon.ini", "[Daemons]\r\nVorlyn=C:\\mail\\vorlyn.dll;1100010\r\n");
  host.work_dir().Write("smtpspam.sig", "Sale\r\n");
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1100010"));
  ASSERT_TRUE(Registered(host, kEventMailFrom));

  // CONFIGURE is modal: it returns when the dialog ends, so the host's thread runs it.
  std::atomic<HWND> owner{nullptr};
  std::atomic<int> result{-1};
  std::thread host_thread([&] {
    HWND window = CreateHostWindow();
    host.SetMainWindow(reinterpret_cast<intptr_t>(window));
    owner = window;
    result = host.plugin().configure(nullptr, nullptr, nullptr);
    DestroyWindow(window);
  });
  HWND dialog = WaitForDialog("Vorlyn Configuration", std::chrono::seconds(30));
  if (dialog == nullptr) {
    // A failed dialog leaves the error box open instead; close it so the thread ends.
    if (HWND box = WaitForDialog("System error", std::chrono::seconds(1))) {
      ADD_FAILURE() << "the error box appeared instead of the dialog";
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      host_thread.join();
      return;
    }
    std::fprintf(stderr, "the configuration dialog did not appear\n");
    std::_Exit(1);  // CONFIGURE is stuck on the other thread; nothing can be cleaned up
  }

  // As it opens: the live switches and signatures, owned by the host window.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner.load());
  EXPECT_EQ(WindowText(dialog), "Vorlyn Configuration (0% terminated)");
  EXPECT_TRUE(Checked(dialog, 1001));
  EXPECT_TRUE(Checked(dialog, 1002));
  EXPECT_FALSE(Checked(dialog, 1003));
  EXPECT_TRUE(Checked(dialog, 102));
  EXPECT_TRUE(Enabled(dialog, 106));
  EXPECT_FALSE(Enabled(dialog, 3)) << "Apply";
  EXPECT_FALSE(Enabled(dialog, 1)) << "Save: the file holds the one signature";
  EXPECT_EQ(ItemText(dialog, 106), "Sale\r\n");
  EXPECT_EQ(ItemText(dialog, 105), "Reset blacklist");

  // Every control where the template puts it: the dialog converts position and size from
  // dialog units by its font, each on its own.
  for (int32_t i = 0; i < dialog::kTemplate100.control_count; ++i) {
    const DialogControl& c = dialog::kTemplate100.controls[i];
    if (c.id == -1) continue;
    RECT units{c.x, c.y, c.cx, c.cy};
    MapDialogRect(dialog, &units);
    const RECT want{units.left, units.top, units.left + units.right, units.top + units.bottom};
    RECT got{};
    GetWindowRect(GetDlgItem(dialog, c.id), &got);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_TRUE(EqualRect(&want, &got))
        << "control " << c.id << ": want " << want.left << "," << want.top << "-" << want.right
        << "," << want.bottom << " got " << got.left << "," << got.top << "-" << got.right << ","
        << got.bottom;
  }

  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  std::string error;
  EXPECT_TRUE(TakeScreenshot("configuration_dialog.png", &error)) << error;

  // The administrator's clicks change the running plug-in and its files.
  Click(dialog, 1002);
  EXPECT_FALSE(Checked(dialog, 1002));
  EXPECT_FALSE(Registered(host, kEventMailFrom)) << "removed at once";
  EXPECT_TRUE(Enabled(dialog, 1)) << "Save";
  // Typed (pasted over the whole text): a multi-line box reports a change only for input.
  SendDlgItemMessageA(dialog, 106, EM_SETSEL, 0, -1);
  SendDlgItemMessageA(dialog, 106, EM_REPLACESEL, TRUE,
                      reinterpret_cast<LPARAM>("Sale\r\nCheap watches\r\n"));
  EXPECT_TRUE(Enabled(dialog, 3)) << "typing enables Apply";
  Click(dialog, 3);
  EXPECT_FALSE(Enabled(dialog, 3));
  Click(dialog, 1);
  EXPECT_FALSE(Enabled(dialog, 1));
  Click(dialog, 2);  // Done
  host_thread.join();

  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(Registered(host, kEventMailFrom)) << "Done keeps it removed";
  EXPECT_EQ(host.work_dir().Read("smtpspam.sig"), "Sale\r\nCheap watches\r\n");
  EXPECT_EQ(host.work_dir().Read("daemon.ini"),
            "[Daemons]\r\nVorlyn=C:\\mail\\vorlyn.dll;1000010\r\n");
}

// Under another file name the plug-in finds no module of its own to take the template from:
// CONFIGURE shows the system error box, owned by the host window, and logs the failure.
TEST(WindowsDialog, RenamedPluginShowsTheErrorBox) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no X display: scripts/windows-test.sh runs this under Xvfb";
  }
  TestHost host;
  ASSERT_TRUE(host.InstallAs(platform::LibraryFileName("vorlyn"), "other.dll"));
  LoadedLibrary plugin = host.Load("other.dll");
  auto startup = plugin.Symbol<StartupFn>("STARTUP");
  auto configure = plugin.Symbol<ConfigureFn>("CONFIGURE");
  ASSERT_TRUE(startup && configure);
  ASSERT_EQ(startup(host.interface(), nullptr, "Vorlyn", "1100010"), 1);

  std::atomic<HWND> owner{nullptr};
  std::atomic<int> result{-1};
  std::thread host_thread([&] {
    HWND window = CreateHostWindow();
    host.SetMainWindow(reinterpret_cast<intptr_t>(window));
    owner = window;
    result = configure(nullptr, nullptr, nullptr);
    DestroyWindow(window);
  });
  HWND box = WaitForDialog("System error", std::chrono::seconds(30));
  if (box == nullptr) {
    std::fprintf(stderr, "the error box did not appear\n");
    std::_Exit(1);  // CONFIGURE is stuck on the other thread; nothing can be cleaned up
  }
  EXPECT_EQ(GetWindow(box, GW_OWNER), owner.load());
  EXPECT_FALSE(FindDialog("Vorlyn Configuration"));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  host_thread.join();
  EXPECT_EQ(result.load(), 1);
  const std::vector<std::string> log = host.LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), "Vorlyn: Failed opening configuration dialog"),
            log.end());
}

}  // namespace
}  // namespace vorlyn::testing
