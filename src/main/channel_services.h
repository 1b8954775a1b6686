#pragma once

#include <memory>
#include <string>

#include "core/console.h"
#include "core/queue.h"
#include "input/command.h"
#include "platform/platform.h"
#include "video/screens.h"

namespace qa {

// What the acceptor hands to the worker of every channel: its own sending end of `commands`, the
// session's screen selection, the machine identifier for "hello", and where lines go.
struct ChannelServices {
  Sender<Command> commands;
  ScreenState screen_state;
  std::string machine_id;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<Console> console;
};

}  // namespace qa
