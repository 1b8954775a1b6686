/*
 * Builds the end-to-end rig and the helpers the tests drive it with. AgentRig::start sets up, in
 * order, the namespace pair, Xvfb with the pattern on its root window, the rendezvous service and
 * then the agent, and it stops at the first failure. The finished rig is the shared state behind
 * later calls: start_console and open_session take the service URL and the agent's latest code
 * from it, and widgets() reads the rects file the agent writes. Console reads the console's JSON
 * event lines and writes its commands. read_ppm and pattern_psnr compare saved pictures with the
 * test pattern.
 */
#include "e2e/main/agent_rig.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/screen_pattern/screen_pattern.h"
#include "support/video_check/test_pattern.h"

namespace qa::e2e {

namespace {

using Clock = std::chrono::steady_clock;
using test_support::NetnsPair;

// The agent's code line starts with this prefix; the code is everything after it on the line.
constexpr std::string_view kCodeLine = "Communiquez ce code à votre technicien : ";

// A launch error passes through unchanged; a command that ran but exited non-zero fails with its
// exit status.
Status command_ok(const Result<test_support::CommandOutput>& out, std::string_view what) {
  if (!out) return std::unexpected(out.error());
  if (out->exit_status != 0) return fail(fmt::format("{} failed ({})", what, out->exit_status));
  return {};
}

}  // namespace

// Nothing is trimmed: for the prefix followed by "123 456", the result is "123 456". Any other
// line gives nullopt.
std::optional<std::string> code_of_line(std::string_view line) {
  if (!line.starts_with(kCodeLine)) return std::nullopt;
  return std::string(line.substr(kCodeLine.size()));
}

// Console ---------------------------------------------------------------------------------------

std::optional<Json> Console::wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                        const EventMatch& match, size_t from) const {
  std::optional<Json> found;
  // The predicate keeps the event it matches in `found`, so the JSON is not parsed a second time.
  // A line that does not parse to an object is passed over, which covers the console's non-JSON
  // output.
  auto index = process_->wait_out(
      [&](std::string_view line) {
        Json event = Json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != name) return false;
        if (match && !match(event)) return false;
        found = std::move(event);
        return true;
      },
      timeout, from);
  // `found` is set only when the predicate returns true, so a timeout gives nullopt.
  if (!index) return std::nullopt;
  return found;
}

std::vector<Json> Console::events(const std::string& name, size_t from) const {
  std::vector<Json> found;
  // This reads the lines printed so far and does not wait for more.
  auto lines = process_->out_lines();
  for (size_t i = from; i < lines.size(); ++i) {
    Json event = Json::parse(lines[i], nullptr, false);
    if (event.is_object() && event.value("event", "") == name) found.push_back(std::move(event));
  }
  return found;
}

Status Console::command(const Json& command) const {
  return process_->write_line(to_compact_json(command));
}

// AgentRig --------------------------------------------------------------------------------------

std::optional<std::string> AgentRig::unavailable() {
  return NetnsPair::unavailable();
}

Result<std::unique_ptr<AgentRig>> AgentRig::start(const RigOptions& options) {
  // Each step returns at its first error, and destroying the partly built rig releases what was
  // made in the order the header gives.
  std::unique_ptr<AgentRig> rig(new AgentRig());
  auto netns = NetnsPair::create();
  if (!netns) return std::unexpected(netns.error().context("network namespaces"));
  rig->netns_ = std::move(*netns);
  const auto& agent_side = rig->netns_->first();

  auto xvfb = test_support::Xvfb::start(options.width, options.height);
  if (!xvfb) return std::unexpected(xvfb.error());
  rig->xvfb_ = std::move(*xvfb);
  if (auto added = rig->xvfb_->add_monitors(options.monitors); !added) {
    return std::unexpected(added.error());
  }
  if (auto painted = test_support::paint_root_pattern(rig->xvfb_->display()); !painted) {
    return std::unexpected(painted.error());
  }

  auto rendezvous = ChildProcess::start(
      NetnsPair::inside(agent_side, {QA_TEST_RENDEZVOUS, "--listen", agent_side.address}));
  if (!rendezvous) return std::unexpected(rendezvous.error());
  rig->rendezvous_ = std::move(*rendezvous);
  auto url_line = rig->rendezvous_->wait_out(test_support::contains("http://"), 10s);
  if (!url_line) {
    return fail("test-rendezvous printed no URL\n" + rig->rendezvous_->transcript());
  }
  rig->server_url_ = rig->rendezvous_->out_lines()[*url_line];

  ChildProcess::Options agent_options;
  // An empty STUN server keeps the agent's addresses within the veth pair. QUORVELLAN_UI_RECTS
  // points at the file that widgets() reads.
  agent_options.env = {
      {"DISPLAY", rig->xvfb_->display()},
      {"QUORVELLAN_SERVER", rig->server_url_},
      {"QUORVELLAN_STUN", ""},
      {"QUORVELLAN_UI_RECTS", rig->work_ / "rects.txt"},
      {"HOME", rig->home_.path()},
      {"LOCALAPPDATA", std::nullopt},
      {"USERPROFILE", std::nullopt},
      {"COMPUTERNAME", "poste-e2e"},
      {"USERNAME", "claire"},
      // Xvfb has no GPU: Mesa's software renderer draws the window.
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
  auto agent =
      ChildProcess::start(NetnsPair::inside(agent_side, {QA_AGENT_PROGRAM}), agent_options);
  if (!agent) return std::unexpected(agent.error());
  rig->agent_ = std::move(*agent);
  auto code = rig->wait_for_code(0, 30s);
  if (!code) return std::unexpected(code.error());
  auto shown = rig->wait_for_widget("Copier le code");
  if (!shown) return std::unexpected(shown.error());
  return rig;
}

AgentRig::~AgentRig() = default;

std::string AgentRig::code() const {
  auto lines = agent_->out_lines();
  // The scan runs from the newest line back, so the latest code wins. With no code line at all the
  // result is an empty string.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (auto code = code_of_line(*line)) return *code;
  }
  return {};
}

Result<std::string> AgentRig::wait_for_code(size_t from, std::chrono::milliseconds timeout) const {
  auto index = agent_->wait_out(
      [](std::string_view line) { return code_of_line(line).has_value(); }, timeout, from);
  if (!index) return fail("the agent printed no code\n" + agent_->transcript());
  return *code_of_line(agent_->out_lines()[*index]);
}

std::vector<WidgetRect> AgentRig::widgets() const {
  // The file is read again on each call, so the result follows the window as it changes.
  return test_support::parse_widget_rects(test::read_file(work_ / "rects.txt"));
}

Result<WidgetRect> AgentRig::wait_for_widget(std::string_view label,
                                             std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  // The do-while checks at least once even with a zero timeout, then polls every 20 ms. On timeout
  // the error lists the labels that are shown.
  do {
    for (auto& widget : widgets()) {
      if (widget.label == label) return widget;
    }
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  std::string shown;
  for (auto& widget : widgets()) shown += " [" + widget.label + "]";
  return fail(fmt::format("the window shows no \"{}\"; it shows:{}\n{}", label, shown,
                          agent_->transcript()));
}

Status AgentRig::click(const WidgetRect& widget) const {
  // The pointer goes to the widget's centre.
  const int x = widget.centre_x();
  const int y = widget.centre_y();
  auto moved = command_ok(
      xvfb_->run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}),
      "xdotool mousemove");
  if (!moved) return moved;
  // The window draws only on demand: give the hover a frame of its own before the press, as a
  // person's hand would.
  std::this_thread::sleep_for(100ms);
  return command_ok(xvfb_->run({"xdotool", "click", "1"}), "xdotool click");
}

Result<ScreenRect> AgentRig::window_geometry() const {
  // The window is found by its exact title.
  auto out = xvfb_->run(
      {"xdotool", "search", "--name", "^Quorvellan Assist$", "getwindowgeometry", "--shell"});
  if (auto ok = command_ok(out, "xdotool getwindowgeometry"); !ok) {
    return std::unexpected(ok.error());
  }
  ScreenRect rect;
  std::istringstream lines(out->out);
  int found = 0;
  // Only the lines X=, Y=, WIDTH= and HEIGHT= count, and atoi gives 0 for a value that is not a
  // number. Exactly four must be found: a repeated key counts again, so eight lines also fail.
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    int value = std::atoi(line.c_str() + equals + 1);
    int* field = name == "X"        ? &rect.x
                 : name == "Y"      ? &rect.y
                 : name == "WIDTH"  ? &rect.width
                 : name == "HEIGHT" ? &rect.height
                                    : nullptr;
    if (field != nullptr) {
      *field = value;
      ++found;
    }
  }
  if (found != 4) return fail("no geometry for the window:\n" + out->out);
  return rect;
}

Result<std::unique_ptr<Console>> AgentRig::start_console(
    const std::vector<std::string>& extra) const {
  // code() is read at call time, so a console started after the agent prints a new code uses that
  // new code.
  std::vector<std::string> argv = {QA_TEST_CONSOLE, "--server", server_url_,
                                   "--code",        code(),     "--no-loopback",
                                   "--answer-wait", "30",       "--each-picture"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProcess::Options options;
  options.env = {{"QUORVELLAN_STUN", ""}};
  // stdin stays open so that Console::command can write JSON lines to the console.
  options.with_stdin = true;
  auto process = ChildProcess::start(NetnsPair::inside(netns_->second(), argv), options);
  if (!process) return std::unexpected(process.error());
  return std::make_unique<Console>(std::move(*process));
}

Result<std::unique_ptr<Console>> AgentRig::open_session(
    const std::vector<std::string>& extra) const {
  auto console = start_console(extra);
  if (!console) return std::unexpected(console.error());
  // Each failure carries both transcripts, the console's and the agent's.
  auto failed = [&](std::string what) {
    return fail(fmt::format("{}\nconsole:\n{}agent:\n{}", what, (*console)->process().transcript(),
                            agent_->transcript()));
  };
  // The waits follow the session's order: the console's offer, then the user's "Autoriser", then
  // the answer, the connection, both channels and finally the window's session page.
  if (!(*console)->wait_event("offer_sent", 30s)) return failed("the console sent no offer");
  auto allow = wait_for_widget("Autoriser", 20s);
  if (!allow) return std::unexpected(allow.error());
  if (auto clicked = click(*allow); !clicked) return std::unexpected(clicked.error());
  if (!(*console)->wait_event("answer_applied", 30s)) return failed("no verified answer");
  auto connected = [](const Json& e) { return e.value("state", "") == "connected"; };
  if (!(*console)->wait_event("state", 20s, connected)) return failed("no connection");
  // The channels open once the association over the connection is up, a moment later.
  for (std::string label : {"control", "files"}) {
    auto opened = [&](const Json& e) { return e.value("channel", "") == label; };
    if (!(*console)->wait_event("open", 20s, opened)) return failed("\"" + label + "\" not open");
  }
  auto session_page = wait_for_widget("Terminer la session", 20s);
  if (!session_page) return std::unexpected(session_page.error());
  return console;
}

// Pictures --------------------------------------------------------------------------------------

Result<RgbPicture> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  RgbPicture picture;
  int max = 0;
  // The header fields are read with >>, which skips white space between them. Only P6 pictures
  // with a maximum of 255 are accepted.
  if (!(in >> magic >> picture.width >> picture.height >> max) || magic != "P6" || max != 255) {
    return fail("not a binary PPM picture: " + path);
  }
  in.get();  // the one white-space character before the pixels
  // The pixel data holds width × height × 3 bytes: for example, 2 × 2 gives 12.
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  if (!in.read(reinterpret_cast<char*>(picture.rgb.data()),
               static_cast<std::streamsize>(picture.rgb.size()))) {
    return fail("PPM picture cut short: " + path);
  }
  return picture;
}

double pattern_psnr(const RgbPicture& picture, int offset_x, int offset_y,
                    const std::function<bool(int x, int y)>& use) {
  double squared = 0;
  size_t samples = 0;
  // Each selected pixel is compared with the pattern's colour at (x + offset_x, y + offset_y) in
  // frame 0, and each of its three channels counts as one sample.
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!use(x, y)) continue;
      auto want = test::pattern_colour(static_cast<uint32_t>(x + offset_x),
                                       static_cast<uint32_t>(y + offset_y), 0);
      const uint8_t* got = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      const int d[3] = {got[0] - want.r, got[1] - want.g, got[2] - want.b};
      squared += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      samples += 3;
    }
  }
  // With no pixel selected the result is 0, and an exact match gives 99 instead of infinity.
  if (samples == 0) return 0;
  double mse = squared / static_cast<double>(samples);
  // For example, an MSE of 65.025 gives 10 · log10(65025 / 65.025) = 10 · log10(1000) = 30 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qa::e2e
