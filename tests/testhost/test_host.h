// The test host: plays the mail server for tests of the shared libraries. It fills the host
// interface block with operations that record what a library asks of the host (log lines,
// statistics, handler registrations, address lookups), runs in a fresh working folder, and
// loads built libraries from that folder, a fresh load per TestHost.
// One TestHost at a time per process. Its operations and accessors lock internally: any
// thread may call them. Sessions (TestSession) are declared in test_session.h.
#ifndef VORLYN_TESTS_TESTHOST_TEST_HOST_H_
#define VORLYN_TESTS_TESTHOST_TEST_HOST_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/local_addresses.h"
#include "platform/library.h"
#include "tests/testhost/loaded_library.h"
#include "tests/testhost/test_dialog.h"
#include "tests/testhost/test_session.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::testing {

struct LogEntry {
  int32_t category;
  int32_t priority;
  std::string text;
  bool operator==(const LogEntry&) const = default;
};

struct StatsCategory {
  int32_t handle;
  std::string name;
  bool removed;
};

struct StatsItem {
  int32_t category;
  std::string label;
  int32_t id;
  int32_t kind;    // 0 current value, 1 count, 2 peak
  int32_t handle;  // what StatsAddItem returned; never equal to an id in use
  int32_t value;   // running total, current value or peak, by kind
};

struct StatsUpdateCall {
  int32_t category;
  int32_t id;
  int32_t value;
  bool operator==(const StatsUpdateCall&) const = default;
};

struct Registration {
  int32_t module;
  int32_t event;
  EventHandler handler;
  void* data;
};

struct Removal {
  int32_t module;
  int32_t event;
  EventHandler handler;
  bool found;  // a registration in force matched and was removed
};

// The plug-in's four exports, bound by LoadPlugin(), and RELOAD when it has one.
struct PluginEntryPoints {
  StartupFn startup = nullptr;
  ClosedownFn closedown = nullptr;
  ConfigureFn configure = nullptr;
  DaemonFn daemon = nullptr;
  ReloadFn reload = nullptr;
};

class TestHost {
 public:

  // Makes a fresh working folder the current directory and fills the interface block
  // (version 4.5).
  TestHost();
  // Unloads the libraries, newest first, then removes the folder.
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The TestHost that the interface's operations reach, or null.
  static TestHost* Current();

  HostInterface* interface() { return &block_; }
  const WorkDir& work_dir() const { return work_dir_; }
  void SetVersion(uint8_t major, uint8_t minor);
  // The dialog service that GetHostValue(6) hands out, unless switched off (then 0).
  TestDialog& dialog() { return dialog_; }
  void SetDialogServiceOffered(bool offered);
  // GetHostValue(6) hands out this value instead: a real window handle where the system has
  // windows (Windows).
  void SetMainWindow(intptr_t window);
  // GetHostValue(8); the working folder unless set.
  void SetBaseDirectory(const std::string& path);
  // GetHostValue(20): the host runs in observe mode.
  void SetObserveMode(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    observe_mode_ = on;
  }

  // ---- Address lookups ----
  void AddLocalDomain(const std::string& domain);
  void AddLocalUser(const std::string& address);
  // The texts passed, call by call.
  std::vector<std::string> lookup_calls() const;
  std::vector<std::string> test_address_calls() const;
  std::vector<std::string> extract_calls() const;

  // ---- Statistics ----
  // While set, StatsCreateCategory returns 0.
  void FailStatsCategory(bool fail);
  std::vector<StatsCategory> stats_categories() const;
  // In creation order.
  std::vector<StatsItem> stats_items() const;
  std::vector<StatsUpdateCall> stats_updates() const;
  // The value of the newest item with this id, if there is one.
  std::optional<int32_t> StatValue(int32_t id) const;

  // ---- Log ----
  std::vector<LogEntry> log() const;
  std::vector<std::string> LogTexts() const;

  // ---- Event handlers ----
  // The nth call of RegisterEventHandler (counting from 1) returns 0 and registers nothing.
  void RefuseRegistration(int n);
  // In force, in registration order.
  std::vector<Registration> registrations() const;
  std::vector<Removal> removals() const;
  // The registration in force for the event (the newest, if several).
  std::optional<Registration> HandlerFor(uint32_t event, int32_t module = kModuleSmtpServer) const;

  // ---- Libraries ----
  // The folder the build puts shared libraries in.
  static std::string LibraryDir();
  // Copies a built library into the working folder, under its own or a new name.
  bool Install(const std::string& file_name);
  bool InstallAs(const std::string& file_name, const std::string& new_name);
  // A file that is present but is no library.
  void CreateDummyFile(const std::string& name);
  // Loads a library from the working folder; a failure fails the test.
  LoadedLibrary Load(const std::string& file_name);

  // ---- The plug-in ----
  // Installs "vorlyn.so" unless present, loads it and binds its four exports.
  bool LoadPlugin();
  const PluginEntryPoints& plugin() const { return plugin_; }
  bool Startup(const char* name = "Vorlyn", const char* param = "");
  int32_t Closedown();

 private:
  struct Slots;  // the interface's operations
  friend struct Slots;

  // The first item that pred accepts whose category is not removed, or null.
  // Requires: mu_ held.
  template <class Pred>
  StatsItem* LiveItem(Pred pred);

  WorkDir work_dir_;
  HostInterface block_{};
  TestDialog dialog_;
  PluginEntryPoints plugin_;
  // Owned by the test thread; unloaded newest first.
  std::vector<std::unique_ptr<platform::Library>> libraries_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string base_directory_;
  bool dialog_offered_ = true;
  std::optional<intptr_t> main_window_;
  bool observe_mode_ = false;
  hostkit::LocalAddresses addresses_;
  std::vector<std::string> lookup_calls_;
  std::vector<std::string> test_address_calls_;
  std::vector<std::string> extract_calls_;
  bool fail_stats_category_ = false;
  std::vector<StatsCategory> categories_;
  std::vector<StatsItem> items_;
  std::vector<StatsUpdateCall> updates_;
  std::vector<LogEntry> log_;
  int registration_calls_ = 0;
  std::set<int> refused_registrations_;
  std::vector<Registration> registrations_;
  std::vector<Removal> removals_;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTHOST_TEST_HOST_H_
