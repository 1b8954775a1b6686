#include "ui/ui_shared.h"

#include <exception>
#include <utility>

#include "core/error.h"

namespace qa {
namespace {

// std::mutex cannot be left locked by a holder that failed: the lock is released as the exception
// unwinds. What can be left behind is a half-applied change, so any failure under the lock is the
// fatal "verrou de l'état" and the state is never used again.
template <class State, class Mutex, class Body>
auto under_lock(Mutex& mutex, State& state, Body&& body) {
  try {
    std::lock_guard lock(mutex);
    return body(state);
  } catch (const std::exception& e) {
    fatal("verrou de l'état", e.what());
  } catch (...) {
    fatal("verrou de l'état", "unknown exception");
  }
}

}  // namespace

void UiShared::set_gui_context(std::shared_ptr<GuiContext> context) {
  if (!context) return;
  std::lock_guard lock(gui_store_mutex_);
  if (gui_owner_) return;
  gui_owner_ = std::move(context);
  gui_.store(gui_owner_.get(), std::memory_order_release);
}

UiView UiShared::view() const {
  return under_lock(state_mutex_, state_, [](const UiState& s) {
    return UiView{s.code, s.status};
  });
}

template <class Change>
void UiShared::with_state(Change&& change) {
  under_lock(state_mutex_, state_, std::forward<Change>(change));
  request_redraw();
}

void UiShared::request_redraw() const {
  if (GuiContext* context = gui()) context->request_redraw();
}

void UiShared::set_code(std::string code) {
  with_state([&](UiState& s) { s.code = std::move(code); });
}

void UiShared::set_status(UiStatus status) {
  with_state([&](UiState& s) { s.status = std::move(status); });
}

void UiShared::ask_consent(OneshotSender<bool> reply) {
  // The older sending end is released once the lock is dropped, so its receiver's wake-up runs
  // outside the state lock.
  std::optional<OneshotSender<bool>> older;
  with_state([&](UiState& s) {
    older = std::exchange(s.consent, std::move(reply));
    s.status = UiStatus::consent_asked();
  });
}

void UiShared::answer_consent(bool granted) {
  auto pending = under_lock(state_mutex_, state_,
                            [](UiState& s) { return std::exchange(s.consent, std::nullopt); });
  if (pending) pending->send(granted);  // a receiver already gone is no concern here
  set_status(UiStatus::waiting());
}

bool UiShared::request_consent() {
  auto [reply, answer] = make_oneshot<bool>();
  ask_consent(std::move(reply));
  if (GuiContext* context = gui()) {
    context->unminimize();
    context->focus();
    context->request_attention();
  }
  return answer.receive().value_or(false);
}

void UiShared::raise_end_session() {
  end_session_.raise();
}

SessionWatch UiShared::begin_session() {
  return end_session_.begin_session();
}

}  // namespace qa
