#pragma once

// The whole system for end-to-end tests, each part where it would be in real life:
//
//   first namespace:  the real agent program (its window on a private Xvfb, its HOME a fresh
//                     folder) and the test rendezvous service, listening on the namespace's
//                     address of the veth pair;
//   second namespace: the test console, reaching the service and the agent over the veth pair;
//   root namespace:   Xvfb (reached over its unix socket, which crosses namespaces) with the test
//                     pattern on its root window, and the test itself, which drives the window
//                     with xdotool through the QUORVELLAN_UI_RECTS hook.
//
// Nothing leaves the two namespaces: the agent has no STUN server and both peers see only the
// veth pair's /30.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_writer.h"
#include "support/child_process/child_process.h"
#include "support/netns/netns.h"
#include "support/temp_folder/temp_folder.h"
#include "support/window_harness/window_harness.h"
#include "support/xvfb/xvfb.h"

namespace qa::e2e {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Monitor;
using test_support::WidgetRect;

struct RigOptions {
  uint32_t width = 1280;
  uint32_t height = 720;
  std::vector<Monitor> monitors;  // none: the server's own monitor covering the screen
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// test-console in the second namespace, spoken to with JSON lines.
class Console {
 public:
  explicit Console(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}

  using EventMatch = std::function<bool(const Json&)>;
  // The first event named `name` at or after line `from` for which `match` holds.
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                 const EventMatch& match = {}, size_t from = 0) const;
  // The number of lines so far: a mark from which to wait for later events only.
  size_t mark() const { return process_->out_lines().size(); }
  std::vector<Json> events(const std::string& name, size_t from = 0) const;
  Status command(const Json& command) const;
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
};

class AgentRig {
 public:
  // Why this machine cannot run the end-to-end tests, or nullopt.
  static std::optional<std::string> unavailable();
  // Builds everything and starts the agent; returns once the window shows the first code.
  static Result<std::unique_ptr<AgentRig>> start(const RigOptions& options = {});
  ~AgentRig();

  ChildProcess& agent() { return *agent_; }
  const test_support::Xvfb& xvfb() const { return *xvfb_; }
  const test::TempFolder& home() const { return home_; }
  const test::TempFolder& work() const { return work_; }
  // The code the agent printed last.
  std::string code() const;
  // Waits for the agent to print a code line after line `from`; returns that code.
  Result<std::string> wait_for_code(size_t from, std::chrono::milliseconds timeout) const;

  std::vector<WidgetRect> widgets() const;
  Result<WidgetRect> wait_for_widget(std::string_view label,
                                     std::chrono::milliseconds timeout = 15s) const;
  Status click(const WidgetRect& widget) const;
  Result<ScreenRect> window_geometry() const;

  // test-console for the current code, in the second namespace.
  Result<std::unique_ptr<Console>> start_console(const std::vector<std::string>& extra = {}) const;
  // A console whose offer the user accepts: clicks "Autoriser" and returns once the console is
  // connected with its channels open and the window shows the session page. `extra`: further
  // arguments of the console.
  Result<std::unique_ptr<Console>> open_session(const std::vector<std::string>& extra = {}) const;

 private:
  AgentRig() = default;

  // Released in reverse order: the agent before the service it talks to, the programs before the
  // X server and the namespaces they run in.
  std::unique_ptr<test_support::NetnsPair> netns_;
  std::unique_ptr<test_support::Xvfb> xvfb_;
  test::TempFolder home_;
  test::TempFolder work_;
  std::string server_url_;
  std::unique_ptr<ChildProcess> rendezvous_;
  std::unique_ptr<ChildProcess> agent_;
};

// The agent's code line, "Communiquez ce code à votre technicien : {}".
std::optional<std::string> code_of_line(std::string_view line);

// A picture saved by the console (binary PPM), as R,G,B bytes.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
Result<RgbPicture> read_ppm(const std::string& path);

// PSNR of the picture against the test pattern over the pixels for which `use` holds, with the
// picture's (0,0) at the pattern's (offset_x, offset_y).
double pattern_psnr(const RgbPicture& picture, int offset_x, int offset_y,
                    const std::function<bool(int x, int y)>& use);

}  // namespace qa::e2e
