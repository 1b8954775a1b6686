#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main/runtime_thread.h"
#include "main/session.h"
#include "platform/platform.h"
#include "ui/window/window.h"
#include "webrtc/stun_setting.h"

namespace {

// The sessions' settings, read on the agent thread. An invalid STUN setting does not stop the
// agent: every session then fails with that error, which the agent loop reports.
qa::RunSession make_sessions(std::shared_ptr<qa::platform::Platform> platform) {
  auto stun = qa::webrtc::stun_url_from_env();
  if (!stun) {
    return [error = stun.error()](std::string, qa::Signal&, const qa::Identity&,
                                  qa::UiShared&) -> qa::Status { return std::unexpected(error); };
  }
  qa::SessionSettings settings;
  settings.platform = std::move(platform);
  settings.peer.stun_url = *stun;
  return qa::make_run_session(std::move(settings));
}

// The one way the program ends when its window fails: at start, or when the window's connection
// to the display system is lost later.
[[noreturn]] void end_with_window_failure(const char* message) {
  // The line is the last one: a thread that meets the end too (a capture whose connection went
  // with the same server) waits for the stream until the process is gone.
  flockfile(stderr);
  fmt::print(stderr, "Fenêtre impossible à ouvrir : {}\n", message);
  // The agent thread and a running session end with the process wherever they are: nothing is
  // sent, nothing saved. Exiting without static destructors keeps them from running under the
  // feet of those threads.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

int main() {
  // Every session starts and ends a dozen threads (capture, input, channel workers, the WebRTC
  // stack's); glibc gives busy threads arenas of their own and keeps their freed memory, so the
  // process would grow from session to session. Two arenas keep it at its level.
  mallopt(M_ARENA_MAX, 2);
  qa::platform::on_window_system_lost(end_with_window_failure);
  auto shared = std::make_shared<qa::UiShared>();
  // One platform for the window's permission checks and the sessions. It is opened once the
  // window exists, before the agent thread starts, so the agent finds it set.
  auto platform = std::make_shared<std::shared_ptr<qa::platform::Platform>>();
  qa::ui::WindowSetup setup{
      .agent_body =
          [platform](std::shared_ptr<qa::UiShared> agent_shared) {
            qa::runtime_thread_main(std::move(agent_shared), make_sessions(*platform));
          },
      .open_platform = [platform]() -> qa::Result<std::shared_ptr<qa::platform::Platform>> {
        auto opened = qa::platform::open_system_platform();
        if (opened) *platform = *opened;
        return opened;
      },
  };
  qa::Status ui = qa::ui::run_ui(shared, shared, std::move(setup));
  if (!ui) end_with_window_failure(ui.error().message().c_str());
  // As above: the other threads end with the process wherever they are.
  std::fflush(nullptr);
  std::_Exit(0);
}
