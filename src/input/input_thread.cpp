#include "input/input_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/detached_thread.h"
#include "core/saturating_cast.h"
#include "core/select.h"
#include "core/utf8.h"

namespace qa {

namespace {

using platform::NamedKey;

struct NamedKeyEntry {
  std::string_view name;
  NamedKey key;
};

constexpr std::array<NamedKeyEntry, 30> kNamedKeys = {{
    {"backspace", NamedKey::backspace},
    {"tab", NamedKey::tab},
    {"return", NamedKey::enter},
    {"escape", NamedKey::escape},
    {"space", NamedKey::space},
    {"delete", NamedKey::forward_delete},
    {"up", NamedKey::up},
    {"down", NamedKey::down},
    {"left", NamedKey::left},
    {"right", NamedKey::right},
    {"home", NamedKey::home},
    {"end", NamedKey::end},
    {"pageup", NamedKey::page_up},
    {"pagedown", NamedKey::page_down},
    {"shift", NamedKey::shift},
    {"control", NamedKey::control},
    {"alt", NamedKey::alt},
    {"meta", NamedKey::meta},
    {"f1", NamedKey::f1},
    {"f2", NamedKey::f2},
    {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},
    {"f5", NamedKey::f5},
    {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},
    {"f8", NamedKey::f8},
    {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},
    {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
}};

// The one Unicode scalar value that `text` consists of, if it is exactly one.
std::optional<char32_t> single_scalar(std::string_view text) {
  auto scalars = decode_utf8(text);
  if (!scalars || scalars->size() != 1) return std::nullopt;
  return scalars->front();
}

std::optional<platform::Key> key_of(std::string_view name) {
  if (auto c = single_scalar(name)) return platform::Key{*c};
  for (const auto& entry : kNamedKeys) {
    if (entry.name == name) return platform::Key{entry.key};
  }
  return std::nullopt;
}

int32_t offset(double fraction, uint32_t length) {
  double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return saturating_i32(static_cast<double>(length) * f);
}

struct Applier {
  platform::InputInjector& injector;
  Zone zone;
  std::stop_token stop;

  Status operator()(const Move& move) const {
    auto [x, y] = move_target(move, zone);
    return injector.move_to(x, y);
  }
  Status operator()(const Button& button) const {
    auto which = button.button == "right"    ? platform::MouseButton::right
                 : button.button == "middle" ? platform::MouseButton::middle
                                             : platform::MouseButton::left;
    return injector.button(which, button.down);
  }
  Status operator()(const Scroll& scroll) const {
    if (scroll.dy != 0) {
      if (auto status = injector.scroll(scroll.dy, platform::ScrollAxis::vertical); !status) {
        return status;
      }
    }
    if (scroll.dx != 0) return injector.scroll(scroll.dx, platform::ScrollAxis::horizontal);
    return {};
  }
  Status operator()(const Key& key) const {
    auto which = key_of(key.name);
    if (!which) return {};  // an unknown name does nothing, like an empty one
    return injector.key(*which, key.down);
  }
  Status operator()(const Text& text) const {
    if (text.text.empty()) return {};
    return injector.type_text(text.text, stop);
  }
  Status operator()(const CtrlAltDel&) const { return {}; }
  Status operator()(const SelectScreen&) const { return {}; }  // the channel task applies it
};

}  // namespace

std::pair<int32_t, int32_t> move_target(const Move& move, Zone zone) {
  // In 64 bits: a zone near the end of the coordinate range must not wrap around.
  int64_t px = int64_t{zone.x} + offset(move.x, zone.width);
  int64_t py = int64_t{zone.y} + offset(move.y, zone.height);
  return {saturating_i32(px), saturating_i32(py)};
}

Status apply_command(platform::InputInjector& injector, const Command& command, Zone zone,
                     std::stop_token stop) {
  return std::visit(Applier{injector, zone, std::move(stop)}, command.value);
}

void InputHold::end(std::chrono::milliseconds bound) {
  if (!stop_.stop_possible()) return;
  stop_.request_stop();
  session_over_.reset();
  // The thread drops its sender once the injector (and every key it held) is released.
  if (released_) released_.receive_for(bound);
  released_ = Receiver<bool>();
  stop_ = std::stop_source(std::nostopstate);
}

void input_thread_main(std::shared_ptr<platform::Platform> platform, Receiver<Command> commands,
                       std::shared_ptr<SharedZone> zone, std::shared_ptr<Console> console,
                       InputBoundary boundary) {
  auto injector = platform->open_injector();
  if (!injector) {
    console->err(fmt::format("Contrôle indisponible : {}", injector.error().message()));
    return;
  }
  Selector selector;
  for (;;) {
    selector.wait_any(boundary.session_over, commands);
    // Commands still queued when the session ends are dropped, not typed into the desktop.
    if (boundary.stop.stop_requested() || boundary.session_over.ended()) break;
    auto command = commands.try_receive();
    if (!command) {
      if (commands.ended()) break;
      continue;
    }
    Zone copy = zone->load();
    if (auto status = apply_command(**injector, *command, copy, boundary.stop); !status) {
      console->err(fmt::format("Commande ignorée : {}", status.error().message()));
    }
  }
  // Receiving end first, then the injector (releasing held keys), then the zone; the session's
  // end waits for the release.
  commands.close();
  injector->reset();
  zone.reset();
  boundary.released.reset();
}

size_t queued_command_weight(const Command& command) {
  constexpr size_t kCommandCost = 64;
  return kCommandCost + std::visit(
                            [](const auto& value) -> size_t {
                              using T = std::decay_t<decltype(value)>;
                              if constexpr (std::is_same_v<T, Text>) return value.text.size();
                              if constexpr (std::is_same_v<T, Key>) return value.name.size();
                              if constexpr (std::is_same_v<T, Button>) return value.button.size();
                              return 0;
                            },
                            command.value);
}

std::pair<Sender<Command>, Receiver<Command>> make_command_queue() {
  return make_queue<Command>(kMaxQueuedCommands,
                             WeightBound<Command>{&queued_command_weight, kMaxQueuedCommandBytes});
}

Result<InputThread> spawn_input_thread(std::shared_ptr<platform::Platform> platform,
                                       std::shared_ptr<SharedZone> zone,
                                       std::shared_ptr<Console> console) {
  auto [sender, receiver] = make_command_queue();
  auto [over_tx, over_rx] = make_queue<bool>(1);
  auto [released_tx, released_rx] = make_queue<bool>(1);
  std::stop_source stop;
  InputBoundary boundary{stop.get_token(), std::move(over_rx), std::move(released_tx)};
  Status spawned = spawn_detached([platform = std::move(platform), receiver = std::move(receiver),
                                   zone = std::move(zone), console = std::move(console),
                                   boundary = std::move(boundary)]() mutable {
    input_thread_main(std::move(platform), std::move(receiver), std::move(zone), std::move(console),
                      std::move(boundary));
  });
  if (!spawned) return std::unexpected(spawned.error());
  return InputThread{std::move(sender),
                     InputHold(std::move(stop), std::move(over_tx), std::move(released_rx))};
}

}  // namespace qa
