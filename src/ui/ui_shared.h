#pragma once

// Contract between the agent thread and the window. The implementation (and the private parts
// below the public API) belongs to ui_shared.cpp; the window relies only on the public members.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// Interim window-side implementation; the agent's complete UiShared replaces it.
class UiShared {
 public:
  UiView view() const;
  void set_code(std::string code);
  void set_status(UiStatus status);
  void set_gui_context(std::shared_ptr<GuiContext> context);
  // Blocks until the window answers; a replaced request reads as a refusal.
  bool request_consent();
  void answer_consent(bool accepted);
  void raise_end_session();
  unsigned end_session_raises() const;

 private:
  void redraw() const;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  UiView view_;
  std::optional<bool> answer_;
  unsigned consent_round_ = 0;
  unsigned end_session_raises_ = 0;
  std::shared_ptr<GuiContext> gui_context_;
};

}  // namespace qa
