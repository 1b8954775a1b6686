#pragma once

// A private X server for tests: Xvfb on a display number it picks itself (-displayfd), never a
// fixed one, with RandR monitors added on demand. Destroying it stops that server, by its pid.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace qa::test_support {

// A RandR monitor: its name and its pixel rectangle on the screen.
struct Monitor {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool primary = false;
};

struct CommandOutput {
  int exit_status = -1;  // -1 when the command did not exit normally
  std::string out;
};

class Xvfb {
 public:
  // Starts `Xvfb -displayfd <fd> -screen 0 {width}x{height}x24 -nolisten tcp -noreset` and waits
  // until it accepts clients.
  static Result<std::unique_ptr<Xvfb>> start(uint32_t width, uint32_t height);

  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for XOpenDisplay or DISPLAY.
  const std::string& display() const { return display_; }
  // The server process, reaped by the destructor.
  pid_t pid() const { return pid_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // `xrandr --setmonitor`: a RandR monitor of the given pixel rectangle, not tied to an output.
  // The first call also removes the server's automatic monitor that covers the whole screen.
  Status add_monitor(const std::string& name, uint32_t width, uint32_t height, int32_t x, int32_t y,
                     bool primary = false);
  Status remove_monitor(const std::string& name);
  // add_monitor for each, in order.
  Status add_monitors(const std::vector<Monitor>& monitors);

  // Runs a program (looked up on PATH, no shell) with DISPLAY set to this server; collects its
  // standard output and waits for it to end. Its standard error goes to the test's, or nowhere.
  Result<CommandOutput> run(const std::vector<std::string>& argv,
                            bool discard_stderr = false) const;

 private:
  Xvfb(pid_t pid, std::string display, std::string log_path, uint32_t width, uint32_t height);
  void stop();

  pid_t pid_;
  std::string display_;
  std::string log_path_;
  uint32_t width_;
  uint32_t height_;
  bool default_monitor_off_ = false;
};

// The layout that the platform tests share: three monitors on a 3200 × 1200 screen, SIDE
// (1280 × 1024) above BOTTOM (1280 × 176) on the left, the primary MAIN (1920 × 1200) on the right.
Result<std::unique_ptr<Xvfb>> start_three_monitors();

}  // namespace qa::test_support
