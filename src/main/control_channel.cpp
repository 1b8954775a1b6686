#include "main/control_channel.h"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "input/command.h"
#include "input/input_thread.h"
#include "main/machine_names.h"

namespace qa {
namespace {

Json screens_json(const std::vector<ScreenInfo>& screens) {
  Json out = Json::array();
  for (const auto& screen : screens) out.push_back(screen.to_json());
  return out;
}

}  // namespace

Result<Json> hello_message(platform::Platform& platform, const ScreenState& state,
                           std::string_view machine_id) {
  std::string hostname = computer_name();
  std::string user = user_name();
  auto screens = list_screens(platform);
  if (!screens) return std::unexpected(screens.error());
  uint64_t active = state.selected_index();
  Json message = Json::object();
  message["t"] = "hello";
  message["machine_id"] = std::string(machine_id);
  message["hostname"] = hostname;
  message["user"] = user;
  message["os"] = platform.os_name();
  message["screens"] = screens_json(*screens);
  message["active_screen"] = active;
  return message;
}

Result<std::optional<Json>> apply_screen_selection(platform::Platform& platform,
                                                   const ScreenState& state, uint64_t index) {
  auto screens = state.switch_to(platform, index);
  if (!screens) return std::unexpected(screens.error());
  if (!*screens) return std::optional<Json>();
  Json message = Json::object();
  message["t"] = "screen_changed";
  message["screens"] = screens_json(**screens);
  message["index"] = index;
  return std::optional<Json>(std::move(message));
}

Status open_control_channel(const ChannelServices& services, MessageSink& sink) {
  auto hello = hello_message(*services.platform, services.screen_state, services.machine_id);
  if (!hello) return std::unexpected(hello.error());
  return send_json(sink, *hello);
}

Status handle_control_message(ChannelServices& services, MessageSink& sink,
                              std::string_view payload) {
  auto command = Command::from_json(payload);
  if (!command) {
    services.console->err(fmt::format("Commande illisible : {}", command.error().message()));
    return {};
  }
  if (const auto* select = std::get_if<SelectScreen>(&command->value)) {
    // Applied here, on the channel's own thread, so the reply follows the switch at once.
    auto reply = apply_screen_selection(*services.platform, services.screen_state, select->index);
    if (!reply) return std::unexpected(reply.error());
    if (*reply) return send_json(sink, **reply);
    return {};
  }
  // Once the input thread has ended the send fails and the command is dropped. A full queue is a
  // console sending far faster than anyone types: its channel ends rather than the agent holding
  // all it sends.
  if (services.commands.try_send(std::move(*command)) == SendResult::full) {
    return fail(fmt::format("trop de commandes en attente ({} commandes ou {} Mio au plus)",
                            kMaxQueuedCommands, kMaxQueuedCommandBytes / (1024 * 1024)));
  }
  return {};
}

}  // namespace qa
