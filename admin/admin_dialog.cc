/*
 * Runs a modal dialog without a window: the controls live in memory, a remote user supplies the
 * input, and a dialog procedure reacts as it would to real messages. RunModal copies the template
 * into state_, sends the init message and then waits on queue_, which Click, SetText and Close
 * fill from other threads. Apply turns each input into a message, and the procedure answers
 * through the service table, whose functions change state_. One mutex, mu_, guards all of this and
 * is released while the procedure runs, because the table's functions take it themselves. Each
 * visible change raises the version, which wakes the readers in WaitForChange.
 */
#include "admin/admin_dialog.h"

#include <cerrno>
#include <cstring>

#include "hostkit/host_log.h"

namespace vorlyn::admin {
namespace {

// Turns null into an empty text and copies the rest, so nothing kept here points into the caller's
// memory.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Packs the id into the low 16 bits and the notification into the next 16: id 1001 with
// notification 2 gives 0x000203E9. The casts to 16 bits come first so that a negative value cannot
// spill its sign into the other half.
uintptr_t CommandParameter(int32_t id, int32_t notification) {
  return static_cast<uintptr_t>(static_cast<uint16_t>(id)) |
         (static_cast<uintptr_t>(static_cast<uint16_t>(notification)) << 16);
}

// Makes every line break a CR LF pair, whether it came as LF, CR or CR LF: "a\nb\rc" becomes
// "a\r\nb\r\nc". The text can double in length when it is all line breaks.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Steps over the LF of an existing pair, which would otherwise be written as a second line
      // break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The table's operations. The procedure calls them on the dialog's thread; each locks, and
// none lets an exception out.
struct AdminDialog::Ops {
  // The host_data of the table and the dialog handle given to the procedure are both the
  // AdminDialog itself, so one cast serves both.
  static AdminDialog* From(void* p) { return static_cast<AdminDialog*>(p); }

  static intptr_t VORLYN_CDECL RunModal(void* host_data, const DialogTemplate* t, DialogProc proc,
                                        int32_t* error) {
    // Whatever exception arrives here is reported as ENOMEM with the result -1.
    try {
      return From(host_data)->RunModal(t, proc, error);
    } catch (...) {
      if (error) *error = ENOMEM;
      return -1;
    }
  }

  // Runs fn on the control with that id, under the lock, while a dialog is open.
  template <typename Fn>
  static auto WithControl(void* dialog, int32_t id, Fn fn) -> decltype(fn(*(Control*)nullptr)) {
    // The pointer from Find is valid only under the lock, so fn does its work before the lock
    // goes. fn must not lock mu_ again; Changed may be called because it expects the lock to be
    // held.
    AdminDialog* d = From(dialog);
    std::lock_guard<std::mutex> lock(d->mu_);
    Control* c = d->state_.open ? d->Find(id) : nullptr;
    // With no open dialog or no such control the call does nothing and returns the type's zero: 0
    // for the queries, nothing for the setters.
    if (!c) return decltype(fn(*c))();
    return fn(*c);
  }

  static void VORLYN_CDECL Enable(void* dialog, int32_t id, int32_t enabled) {
    WithControl(dialog, id, [&](Control& c) {
      // Raises the version only on a real change, so that repeated calls do not wake the waiting
      // readers.
      if (c.enabled != (enabled != 0)) {
        c.enabled = enabled != 0;
        From(dialog)->Changed();
      }
    });
  }
  static int32_t VORLYN_CDECL IsEnabled(void* dialog, int32_t id) {
    return WithControl(dialog, id, [](Control& c) { return c.enabled ? 1 : 0; });
  }
  static int32_t VORLYN_CDECL GetText(void* dialog, int32_t id, char* buffer, int32_t size) {
    // Emptied first, so the caller has a valid string even when the control is not found.
    if (buffer && size > 0) buffer[0] = '\0';
    return WithControl(dialog, id, [&](Control& c) {
      if (buffer && size > 0) {
        // size counts the closing zero: "hello" into a buffer of 4 leaves "hel". The return value
        // is still the full length, 5, which tells the caller that the text was cut.
        const size_t n = std::min(c.text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, c.text.data(), n);
        buffer[n] = '\0';
      }
      return static_cast<int32_t>(c.text.size());
    });
  }
  static void VORLYN_CDECL SetText(void* dialog, int32_t id, const char* text) {
    try {
      // The copy is made before the lock is taken, so an allocation failure here leaves the
      // control as it was.
      std::string value = Text(text);
      WithControl(dialog, id, [&](Control& c) {
        c.text = std::move(value);
        From(dialog)->Changed();
      });
    } catch (...) {
    }
  }
  static void VORLYN_CDECL Append(void* dialog, int32_t id, const char* text) {
    try {
      const std::string value = Text(text);
      WithControl(dialog, id, [&](Control& c) {
        // All or nothing: an addition that would pass the limit is dropped whole, and controls
        // other than edits ignore the call.
        if (c.kind != kControlEdit || c.text.size() + value.size() > kMaxTextLength) return;
        c.text += value;
        From(dialog)->Changed();
      });
    } catch (...) {
    }
  }
  static int32_t VORLYN_CDECL IsChecked(void* dialog, int32_t id) {
    return WithControl(dialog, id, [](Control& c) { return c.checked ? 1 : 0; });
  }
  // Sets this one control only. Unlike a click handled in Apply, it does not clear the other radio
  // buttons of the group.
  static void VORLYN_CDECL Check(void* dialog, int32_t id, int32_t checked) {
    WithControl(dialog, id, [&](Control& c) {
      if (c.checked != (checked != 0)) {
        c.checked = checked != 0;
        From(dialog)->Changed();
      }
    });
  }
  static void VORLYN_CDECL Caption(void* dialog, const char* text) {
    try {
      AdminDialog* d = From(dialog);
      std::string value = Text(text);
      std::lock_guard<std::mutex> lock(d->mu_);
      // A caption belongs to no control, so the test for an open dialog that WithControl makes is
      // repeated here.
      if (!d->state_.open) return;
      d->state_.caption = std::move(value);
      d->Changed();
    } catch (...) {
    }
  }
  // Only marks the end: the dialog stays open until the procedure returns and the loop in RunModal
  // sees ended_. A second call before that replaces the result. It also works during the init
  // message, since the loop tests ended_ before it takes any input.
  static void VORLYN_CDECL End(void* dialog, intptr_t result) {
    AdminDialog* d = From(dialog);
    std::lock_guard<std::mutex> lock(d->mu_);
    if (!d->state_.open) return;
    d->ended_ = true;
    d->state_.result = result;
    d->input_cv_.notify_all();
  }
  static void VORLYN_CDECL ErrorBoxOp(void* host_data, const char* caption, const char* text) {
    try {
      AdminDialog* d = From(host_data);
      ErrorBox box{Text(caption), Text(text)};
      // Logged before the lock is taken and before box is moved into the list, as its texts are
      // gone after that.
      if (d->log_) {
        d->log_->Failure(d->program_ + ": error box \"" + box.caption + "\": " + box.text);
      }
      std::lock_guard<std::mutex> lock(d->mu_);
      auto& boxes = d->state_.error_boxes;
      boxes.push_back(std::move(box));
      // Keeps the newest kMaxErrorBoxes and drops the oldest. The list needs no open dialog, and
      // RunModal does not clear it.
      if (boxes.size() > kMaxErrorBoxes) boxes.erase(boxes.begin());
      d->Changed();
    } catch (...) {
    }
  }
};

// Fills the table with the static functions and this object's address. The object must therefore
// stay in place and outlive every user of the table.
AdminDialog::AdminDialog(hostkit::HostLog* log, std::string program)
    : log_(log), program_(std::move(program)) {
  service_.size = sizeof(DialogService);
  service_.host_data = this;
  service_.RunModal = &Ops::RunModal;
  service_.EnableControl = &Ops::Enable;
  service_.IsControlEnabled = &Ops::IsEnabled;
  service_.GetControlText = &Ops::GetText;
  service_.SetControlText = &Ops::SetText;
  service_.AppendText = &Ops::Append;
  service_.IsChecked = &Ops::IsChecked;
  service_.CheckControl = &Ops::Check;
  service_.SetCaption = &Ops::Caption;
  service_.EndDialog = &Ops::End;
  service_.ErrorBox = &Ops::ErrorBoxOp;
}

// The caller must hold mu_. Negative ids never match, so controls that carry one cannot be
// addressed, and of several controls with the same id the first is found.
AdminDialog::Control* AdminDialog::Find(int32_t id) {
  if (id < 0) return nullptr;
  for (Control& c : state_.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The caller must hold mu_. Readers compare version numbers, so a change of state_ made without
// this call stays unseen until the next one.
void AdminDialog::Changed() {
  ++state_.version;
  state_cv_.notify_all();
}

// Blocks the calling thread until the dialog ends and returns the result given to End. A refusal
// returns -1 with the reason in *error; on success *error is left untouched.
intptr_t AdminDialog::RunModal(const DialogTemplate* t, DialogProc procedure, int32_t* error) {
  int32_t unused = 0;
  if (!error) error = &unused;
  // The template is checked in full before any state changes, so a bad one leaves the previous
  // state readable.
  if (!t || !procedure || t->control_count < 0 || t->control_count > kMaxControls ||
      (t->control_count > 0 && !t->controls)) {
    *error = EINVAL;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_) {
      *error = ECANCELED;
      return -1;
    }
    // One dialog at a time. This also refuses a call that the procedure itself makes while its
    // dialog is open.
    if (state_.open) {
      *error = EBUSY;
      return -1;
    }
    state_.controls.clear();
    // Everything is copied, since readers on other threads use state_ independently of the
    // template's memory.
    for (int32_t i = 0; i < t->control_count; ++i) {
      const DialogControl& c = t->controls[i];
      Control control;
      control.id = c.id;
      control.kind = c.kind;
      control.text = Text(c.text);
      control.style = c.style;
      control.ex_style = c.ex_style;
      control.x = c.x;
      control.y = c.y;
      control.cx = c.cx;
      control.cy = c.cy;
      state_.controls.push_back(std::move(control));
    }
    state_.caption = Text(t->caption);
    state_.font = Text(t->font);
    state_.point_size = t->point_size;
    state_.cx = t->cx;
    state_.cy = t->cy;
    state_.open = true;
    state_.result = 0;
    // Tells one dialog from the next; the page's script builds its controls anew when this number
    // changes.
    ++state_.runs;
    // Input and an end mark from the previous run must not reach the new dialog.
    queue_.clear();
    ended_ = false;
    Changed();
  }
  // Called without the lock, as are the later messages: the procedure calls back into functions
  // that lock mu_, and holding it here would deadlock.
  procedure(this, kDialogMessageInit, 0, 0);
  bool close_sent = false;
  while (true) {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    {
      std::unique_lock<std::mutex> lock(mu_);
      input_cv_.wait(lock, [&] { return ended_ || shutdown_ || !queue_.empty(); });
      // Tested ahead of shutdown and input, so a result already given by End is kept and whatever
      // is still queued is dropped.
      if (ended_) break;
      if (shutdown_) {
        // The server stops: the procedure gets a close; if it keeps the dialog open, it ends.
        queue_.clear();
        // shutdown_ stays set, so if the procedure ignores the close, the next wait returns at
        // once and lands here, where the dialog ends with result 0.
        if (close_sent) {
          state_.result = 0;
          break;
        }
        close_sent = true;
        message = kDialogMessageClose;
      } else {
        const Input input = std::move(queue_.front());
        queue_.pop_front();
        // An input may have gone stale in the queue: if the first of two queued clicks makes the
        // procedure disable the button, the second is dropped here without a message.
        if (!Apply(input, &message, &wparam)) continue;
      }
    }
    procedure(this, message, wparam, 0);
  }
  // The block above released the lock on its way out of the loop, so it is taken again to close
  // the dialog and read the result.
  std::lock_guard<std::mutex> lock(mu_);
  state_.open = false;
  queue_.clear();
  Changed();
  return state_.result;
}

// The caller must hold mu_. Does what the control itself would do with the input, then fills in
// the message for the procedure; false means there is nothing to send. The state changes first, so
// a procedure that asks during the message already sees the new text or check mark.
bool AdminDialog::Apply(const Input& input, uint32_t* message, uintptr_t* wparam) {
  if (input.kind == Input::kClose) {
    *message = kDialogMessageClose;
    return true;
  }
  Control* c = Find(input.id);
  if (!c || !c->enabled) return false;  // a disabled control takes no input
  *message = kDialogMessageCommand;
  if (input.kind == Input::kText) {
    if (c->kind != kControlEdit) return false;
    c->text = input.text;
    Changed();
    *wparam = CommandParameter(c->id, kNotifyEditChanged);
    return true;
  }
  switch (c->kind) {
    case kControlCheckBox:
      c->checked = !c->checked;
      Changed();
      break;
    case kControlRadioButton: {
      // An automatic radio button clears the others of its group: the controls from the one
      // that starts the group (the first, or one with the group style) to the next start.
      size_t start = 0;
      // c points into the controls vector, so the distance from its start is the control's index.
      const size_t index = static_cast<size_t>(c - state_.controls.data());
      // Ends with the last group start at or before the clicked control. With group starts at 0
      // and 3, a click on 2 gives start 0, and the loop below clears the radio buttons from 0 to 2
      // and stops at 3.
      for (size_t i = 0; i <= index; ++i) {
        if (state_.controls[i].style & kStyleGroup) start = i;
      }
      for (size_t i = start; i < state_.controls.size(); ++i) {
        Control& other = state_.controls[i];
        // The start usually carries the group style itself, so only a later one ends the group.
        if (i > start && (other.style & kStyleGroup)) break;
        if (other.kind == kControlRadioButton) other.checked = false;
      }
      c->checked = true;
      Changed();
      break;
    }
    case kControlPushButton:
      break;
    case kControlStatic:
      // A static control reports clicks only when it has the notify style.
      if (!(c->style & kStyleNotify)) return false;
      break;
    default:
      return false;
  }
  *wparam = CommandParameter(c->id, kNotifyClicked);
  return true;
}

// Checks the input now so that the sender gets an answer at once. Apply checks again when the
// input is taken, because the procedure can change the controls in between. A close names no
// control and skips these checks.
AdminDialog::Post AdminDialog::Enqueue(Input input) {
  std::lock_guard<std::mutex> lock(mu_);
  // Once End has been called the dialog counts as gone, even though state_.open stays true until
  // RunModal finishes.
  if (!state_.open || ended_ || shutdown_) return Post::kNoDialog;
  if (input.kind != Input::kClose) {
    const Control* c = Find(input.id);
    if (!c) return Post::kUnknownControl;
    const bool takes = input.kind == Input::kText
                           ? c->kind == kControlEdit
                           : c->kind == kControlCheckBox || c->kind == kControlRadioButton ||
                                 c->kind == kControlPushButton ||
                                 (c->kind == kControlStatic && (c->style & kStyleNotify));
    if (!takes || !c->enabled) return Post::kNotAccepted;
  }
  // Bounds the memory that senders can fill while the procedure is busy; the input is refused, not
  // the oldest one dropped.
  if (queue_.size() >= kMaxQueued) return Post::kQueueFull;
  queue_.push_back(std::move(input));
  input_cv_.notify_all();
  return Post::kQueued;
}

AdminDialog::Post AdminDialog::Click(int32_t id) { return Enqueue({Input::kClick, id, {}}); }

AdminDialog::Post AdminDialog::SetText(int32_t id, std::string_view text) {
  // The length is tested twice: first to avoid converting a text that is too long anyway, then
  // again because the conversion adds characters, as when two LF become four.
  if (text.size() > kMaxTextLength) return Post::kNotAccepted;
  std::string lines = WithCrLf(text);
  if (lines.size() > kMaxTextLength) return Post::kNotAccepted;
  return Enqueue({Input::kText, id, std::move(lines)});
}

// The id is a filler; neither Enqueue nor Apply looks at it for a close.
AdminDialog::Post AdminDialog::Close() { return Enqueue({Input::kClose, -1, {}}); }

// Returns a copy, so the caller can read it at leisure without the lock.
AdminDialog::State AdminDialog::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

bool AdminDialog::ChangedSince(uint64_t since) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Tests for a different number, not a higher one, so a reader that holds a number above the
  // current version also gets an answer at once.
  return state_.version != since || shutdown_;
}

// Returns the current state in any case: after a change, at the timeout or at shutdown. The caller
// tells a change by comparing the version with since.
AdminDialog::State AdminDialog::WaitForChange(uint64_t since,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  state_cv_.wait_for(lock, timeout, [&] { return state_.version != since || shutdown_; });
  return state_;
}

// Wakes both sides: RunModal through input_cv_, to close its dialog, and the waiting readers
// through state_cv_. It does not wait for them to finish, and since the flag is not cleared again,
// later dialogs are refused with ECANCELED.
void AdminDialog::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  shutdown_ = true;
  input_cv_.notify_all();
  state_cv_.notify_all();
}

}  // namespace vorlyn::admin
