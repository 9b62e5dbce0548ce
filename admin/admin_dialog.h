// The server's dialog service (GetHostValue(6)) for the admin page. RunModal keeps the
// template's controls in memory (text, enabled, checked, rectangle), calls the dialog
// procedure with the initialisation and then with each click, edit and close that the page
// posts, one at a time in the order posted, until the dialog ends. The procedure is only ever
// called on the thread that called RunModal; the page's threads post input and read
// snapshots. Internally locked; any thread may call the public functions.
#ifndef VORLYN_ADMIN_ADMIN_DIALOG_H_
#define VORLYN_ADMIN_ADMIN_DIALOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/host_log.h"

namespace vorlyn::admin {

class AdminDialog {
 public:
  struct Control {
    int32_t id = -1;
    int32_t kind = 0;
    std::string text;  // ANSI, as the plug-in gave it
    uint32_t style = 0;
    uint32_t ex_style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    bool enabled = true;
    bool checked = false;
  };
  struct ErrorBox {
    std::string caption;
    std::string text;
  };
  struct State {
    uint64_t version = 0;  // changes with every change below
    uint64_t runs = 0;     // dialogs shown so far; the open one is number runs
    bool open = false;
    intptr_t result = 0;   // of the last dialog that ended
    std::string caption;
    std::string font;
    int16_t point_size = 0;
    int16_t cx = 0, cy = 0;
    std::vector<Control> controls;  // template order
    std::vector<ErrorBox> error_boxes;  // the latest few
  };
  enum class Post { kQueued, kNoDialog, kUnknownControl, kNotAccepted, kQueueFull };

  static constexpr size_t kMaxQueued = 64;
  static constexpr size_t kMaxTextLength = 64 * 1024;
  static constexpr int32_t kMaxControls = 256;
  static constexpr size_t kMaxErrorBoxes = 5;

  // log (may be null) also receives each error box.
  // Error boxes are logged to log, if any, as "<program>: error box ...".
  AdminDialog(hostkit::HostLog* log, std::string program);
  AdminDialog(const AdminDialog&) = delete;
  AdminDialog& operator=(const AdminDialog&) = delete;

  // What GetHostValue(6) hands the plug-in.
  const DialogService* service() const { return &service_; }

  // A click on a check box, radio button, push button or a static text that reports clicks.
  Post Click(int32_t id);
  // New text for an edit box; line ends become CR LF, as a multi-line edit box keeps them.
  Post SetText(int32_t id, std::string_view text);
  // The title bar's close button.
  Post Close();

  State Snapshot() const;
  // True when the version differs from since, or at shutdown: what a long poll waits for.
  bool ChangedSince(uint64_t since) const;
  // The state once its version differs from since, or after timeout.
  State WaitForChange(uint64_t since, std::chrono::milliseconds timeout) const;
  // Ends the open dialog (a close message first, then by force if the procedure keeps it
  // open) and refuses new ones; wakes every waiter.
  void Shutdown();

 private:
  struct Ops;
  friend struct Ops;
  struct Input {
    enum Kind { kClick, kText, kClose } kind;
    int32_t id;
    std::string text;
  };

  intptr_t RunModal(const DialogTemplate* dialog_template, DialogProc procedure, int32_t* error);
  Post Enqueue(Input input);
  // Applies input as a window would and gives the message for the procedure; false when the
  // control takes no input now. Requires: mu_ held.
  bool Apply(const Input& input, uint32_t* message, uintptr_t* wparam);
  Control* Find(int32_t id);  // Requires: mu_ held.
  void Changed();             // Requires: mu_ held.

  DialogService service_{};
  hostkit::HostLog* const log_;
  const std::string program_;

  mutable std::mutex mu_;
  std::condition_variable input_cv_;          // input queued, dialog ended, or shutdown
  mutable std::condition_variable state_cv_;  // version changed, or shutdown
  // Guarded by mu_.
  State state_;
  std::deque<Input> queue_;
  bool ended_ = false;
  bool shutdown_ = false;
};

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_DIALOG_H_
