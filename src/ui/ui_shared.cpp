#include "ui/ui_shared.h"

namespace qa {

UiView UiShared::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

void UiShared::set_code(std::string code) {
  {
    std::lock_guard lock(mutex_);
    view_.code = std::move(code);
  }
  redraw();
}

void UiShared::set_status(UiStatus status) {
  {
    std::lock_guard lock(mutex_);
    view_.status = std::move(status);
  }
  redraw();
}

void UiShared::set_gui_context(std::shared_ptr<GuiContext> context) {
  std::lock_guard lock(mutex_);
  if (!gui_context_) gui_context_ = std::move(context);
}

bool UiShared::request_consent() {
  std::shared_ptr<GuiContext> context;
  unsigned round = 0;
  {
    std::lock_guard lock(mutex_);
    round = ++consent_round_;
    answer_.reset();
    view_.status = UiStatus::consent_asked();
    context = gui_context_;
  }
  answered_.notify_all();
  if (context) {
    context->request_redraw();
    context->unminimize();
    context->focus();
    context->request_attention();
  }
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return answer_.has_value() || consent_round_ != round; });
  return consent_round_ == round && *answer_;
}

void UiShared::answer_consent(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = accepted;
  }
  answered_.notify_all();
  set_status(UiStatus::waiting());
}

void UiShared::raise_end_session() {
  std::lock_guard lock(mutex_);
  ++end_session_raises_;
}

unsigned UiShared::end_session_raises() const {
  std::lock_guard lock(mutex_);
  return end_session_raises_;
}

void UiShared::redraw() const {
  std::shared_ptr<GuiContext> context;
  {
    std::lock_guard lock(mutex_);
    context = gui_context_;
  }
  if (context) context->request_redraw();
}

}  // namespace qa
