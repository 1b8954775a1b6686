#pragma once

// The one object through which the agent thread and the window meet.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/oneshot.h"
#include "core/session_notification.h"

namespace qa {

// What the window offers other threads. Every call returns at once; the window carries the
// commands out on its own thread at its next frame.
class GuiContext {
 public:
  virtual ~GuiContext() = default;
  virtual void request_redraw() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void request_attention() = 0;
};

struct UiStatus {
  enum class Kind { connecting, waiting, consent_asked, in_session, unreachable };
  Kind kind = Kind::connecting;
  std::string message;  // the error text of unreachable; empty otherwise

  static UiStatus connecting() { return {Kind::connecting, {}}; }
  static UiStatus waiting() { return {Kind::waiting, {}}; }
  static UiStatus consent_asked() { return {Kind::consent_asked, {}}; }
  static UiStatus in_session() { return {Kind::in_session, {}}; }
  static UiStatus unreachable(std::string text) { return {Kind::unreachable, std::move(text)}; }
  friend bool operator==(const UiStatus&, const UiStatus&) = default;
};

// What the window copies for every frame.
struct UiView {
  std::optional<std::string> code;
  UiStatus status;
};

// Shared by the window and the agent thread (both hold a std::shared_ptr). Every operation may be
// called from any thread; only request_consent and a SessionWatch's wait block.
//
// The state lock is held only to copy or replace values: nothing waits, sends an answer, touches
// end_session or calls into the GUI while holding it. A change that fails half-way under the lock
// leaves the state in an unknown shape; that is fatal ("verrou de l'état"), not repaired.
class UiShared {
 public:
  UiShared() = default;
  UiShared(const UiShared&) = delete;
  UiShared& operator=(const UiShared&) = delete;

  // Stores the window's context the first time; later calls change nothing.
  void set_gui_context(std::shared_ptr<GuiContext> context);

  // A copy of the code and the status, for one frame of the window.
  UiView view() const;

  // Each setter applies its change, unlocks, then asks the window to redraw once (when a GUI
  // context is set).
  void set_code(std::string code);
  void set_status(UiStatus status);
  // Stores the sending end of a new consent reply, releasing any older one (whose receiver then
  // reads a refusal), and sets consent_asked.
  void ask_consent(OneshotSender<bool> reply);

  // The window's "Autoriser" (true) and "Refuser" (false): answers the pending request, if any,
  // then sets waiting in every case.
  void answer_consent(bool granted);

  // Asks the user and waits for the answer with no time limit, bringing the window forward. True
  // only for an explicit yes; a no or a reply released unanswered is false.
  bool request_consent();

  // The window's "Terminer la session": asks the running session to end; dropped when none runs.
  void raise_end_session();
  // Called by the session as it starts; the watch completes when an end is asked for it, and ends
  // the session's claim on end_session when released.
  SessionWatch begin_session();

 private:
  struct UiState {
    std::optional<OneshotSender<bool>> consent;
    std::optional<std::string> code;
    UiStatus status;
  };

  template <class Change>
  void with_state(Change&& change);
  void request_redraw() const;
  GuiContext* gui() const { return gui_.load(std::memory_order_acquire); }

  SessionNotification end_session_;
  mutable std::mutex state_mutex_;
  UiState state_;
  // Written once; the owner keeps the context alive, readers use the raw pointer without a lock.
  std::mutex gui_store_mutex_;
  std::shared_ptr<GuiContext> gui_owner_;
  std::atomic<GuiContext*> gui_{nullptr};
};

}  // namespace qa
