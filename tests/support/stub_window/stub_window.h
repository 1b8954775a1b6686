#pragma once

#include <utility>

#include "core/queue.h"
#include "ui/ui_shared.h"

namespace qa::test {

// The window's side of an agent loop run without a window: nothing to draw; each request for
// attention (a consent request) is handed to `attention` for the thread that answers it.
class StubWindow final : public GuiContext {
 public:
  void request_redraw() override {}
  void unminimize() override {}
  void focus() override {}
  void request_attention() override { attention.first.try_send(0); }

  std::pair<Sender<int>, Receiver<int>> attention = make_queue<int>();
};

}  // namespace qa::test
