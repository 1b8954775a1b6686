#pragma once

// The input thread of a session: takes the technician's commands from the `commands` queue, in
// order, and injects them within the selected screen's zone.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <utility>

#include "core/console.h"
#include "core/error.h"
#include "core/queue.h"
#include "core/zone.h"
#include "input/command.h"
#include "platform/platform.h"

namespace qa {

// How long the end of a session waits for its input thread to let go of the injector: one
// character or one event is all it may still be posting.
inline constexpr std::chrono::milliseconds kInputReleaseBound{2000};

// The session's hold on its input thread. The technician's control ends with the session's
// consent: once end() is called (or the hold is destroyed), the thread drops the commands still
// queued, stops a text before its next character and releases the keys and buttons it holds;
// end() returns once it has let go of the injector (or after the bound), so that nothing reaches
// the user's desktop after the session has returned.
class InputHold {
 public:
  InputHold() = default;
  InputHold(std::stop_source stop, Sender<bool> session_over, Receiver<bool> released)
      : stop_(std::move(stop)),
        session_over_(std::move(session_over)),
        released_(std::move(released)) {}
  InputHold(InputHold&&) noexcept = default;
  InputHold& operator=(InputHold&&) = delete;
  ~InputHold() { end(); }

  void end(std::chrono::milliseconds bound = kInputReleaseBound);

 private:
  std::stop_source stop_{std::nostopstate};
  Sender<bool> session_over_;  // released to wake the thread when it waits for a command
  Receiver<bool> released_;    // ends when the thread has released the injector
};

// The commands that may wait for the input thread, which types texts slowly: far above what a
// technician's clicks, keys and pasted texts ever queue, and low enough that a console pouring
// texts cannot make the agent hold more than a few MiB. A command past either bound finds the
// queue full.
inline constexpr size_t kMaxQueuedCommands = 4096;
inline constexpr size_t kMaxQueuedCommandBytes = 16 * 1024 * 1024;

// What a waiting command counts against kMaxQueuedCommandBytes: the bytes of its texts and a
// fixed cost.
size_t queued_command_weight(const Command& command);

// The session's queue of commands, bounded as above.
std::pair<Sender<Command>, Receiver<Command>> make_command_queue();

struct InputThread {
  Sender<Command> commands;  // the first sending end of the bounded queue
  InputHold hold;
};

// Starts the detached input thread, or says why it cannot start. Its failure lines go to
// `console`.
Result<InputThread> spawn_input_thread(
    std::shared_ptr<platform::Platform> platform, std::shared_ptr<SharedZone> zone,
    std::shared_ptr<Console> console = std::make_shared<StdConsole>());

// What the thread's body is given besides the queue: the session's end as a stop request, a
// queue that ends at the same moment (to wake it), and a sender it drops once the injector is
// released.
struct InputBoundary {
  std::stop_token stop;
  Receiver<bool> session_over;
  Sender<bool> released;
};

// The thread's body: opens the injector, applies the commands until the queue ends or the
// session does, then releases the injector (which lets go of the keys still held).
void input_thread_main(std::shared_ptr<platform::Platform> platform, Receiver<Command> commands,
                       std::shared_ptr<SharedZone> zone, std::shared_ptr<Console> console,
                       InputBoundary boundary);

// One command, with a copy of the zone taken for it. A text stops before its next character
// once `stop` is requested.
Status apply_command(platform::InputInjector& injector, const Command& command, Zone zone,
                     std::stop_token stop = {});

// The pointer position of a Move: fractions held to 0 … 1 of the zone's size, cut toward zero,
// added to the zone's origin (so 1 is the first point past the zone).
std::pair<int32_t, int32_t> move_target(const Move& move, Zone zone);

}  // namespace qa
