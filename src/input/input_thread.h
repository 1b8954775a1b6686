#pragma once

// The input thread of a session: takes the technician's commands from the `commands` queue, in
// order, and injects them within the selected screen's zone.

#include <memory>

#include "core/console.h"
#include "core/error.h"
#include "core/queue.h"
#include "input/command.h"
#include "platform/platform.h"
#include "video/screens.h"

namespace qa {

// Starts the detached input thread and returns the first sending end of its unbounded queue.
// Its failure lines go to `console`.
Sender<Command> spawn_input_thread(
    std::shared_ptr<platform::Platform> platform, std::shared_ptr<SharedZone> zone,
    std::shared_ptr<Console> console = std::make_shared<StdConsole>());

// The thread's body: opens the injector, applies every command until the queue ends, then
// releases the injector (which lets go of the keys still held).
void input_thread_main(std::shared_ptr<platform::Platform> platform, Receiver<Command> commands,
                       std::shared_ptr<SharedZone> zone, std::shared_ptr<Console> console);

// One command, with a copy of the zone taken for it.
Status apply_command(platform::InputInjector& injector, const Command& command, Zone zone);

// The pointer position of a Move: fractions held to 0 … 1 of the zone's size, cut toward zero,
// added to the zone's origin (so 1 is the first point past the zone).
std::pair<int32_t, int32_t> move_target(const Move& move, Zone zone);

}  // namespace qa
