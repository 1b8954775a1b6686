// The window on a private Xvfb, driven from outside as a user would: widgets found through the
// QUORVELLAN_UI_RECTS hook, clicks with xdotool, the clipboard read back with xclip, screenshots
// checked on the pixels that matter (and kept under build/.../artefacts/ui).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/fake_platform/fake_platform.h"
#include "support/temp_folder/temp_folder.h"
#include "support/window_harness/window_harness.h"
#include "ui/window/embedded.h"

namespace qa::test_support {
namespace {

constexpr const char* kCode = "400037-K7QF";
constexpr const char* kWaitingLine = "Personne ne peut voir votre écran sans votre accord.";
constexpr const char* kConsentLine =
    "Votre technicien demande à voir et contrôler votre ordinateur.";
constexpr const char* kSessionLine = "Votre technicien voit et contrôle votre écran.";
constexpr const char* kPermissionHeading = "Autorisations à accorder dans les réglages du Mac :";

bool is_white(Pixel p) {
  return p.r >= 245 && p.g >= 245 && p.b >= 245;
}
// ImGui's disabled text: a mid grey.
bool is_weak(Pixel p) {
  return p.r >= 90 && p.r <= 140 && std::abs(p.r - p.g) < 6 && std::abs(p.g - p.b) < 6;
}
// ImGui's default button colour over the dark background: blue dominates.
bool is_button_fill(Pixel p) {
  return p.b > p.r + 40 && p.b > 90;
}
bool near(Pixel a, Pixel b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string artefact(const std::string& name) {
  auto dir = std::filesystem::path(QA_BINARY_DIR) / "artefacts" / "ui";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// A stand-in for the system's `open`, first on PATH: appends "<argument count>:<first argument>"
// to a log for every start.
std::string install_open_stand_in(const std::string& folder) {
  std::string script = folder + "/open";
  std::string log = folder + "/open.log";
  std::ofstream(script) << "#!/bin/sh\necho \"$#:$1\" >> '" << log << "'\n";
  ::chmod(script.c_str(), 0755);
  ::setenv("PATH", (folder + ":" + std::getenv("PATH")).c_str(), 1);
  return log;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stand-in's log once it holds `count` starts, or what it holds when the time runs out.
std::vector<std::string> wait_for_open_starts(const std::string& log, size_t count) {
  for (int i = 0; i < 200 && read_lines(log).size() < count; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  return read_lines(log);
}

// The clipboard once it holds `expected`, or what it last held when the time runs out.
std::string wait_for_clipboard(const WindowSession& window, const std::string& expected) {
  std::string text;
  for (int i = 0; i < 100 && text != expected; ++i) {
    auto clip = window.clipboard();
    if (clip) text = *clip;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the harness: the environment is set while no other thread exists.
    open_folder_ = new test::TempFolder();
    open_log_ = install_open_stand_in(open_folder_->path());
    auto started = WindowHarness::start();
    ASSERT_TRUE(started) << started.error().long_form();
    harness_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
    delete open_folder_;
    open_folder_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(harness_, nullptr);
    platform_ = std::make_shared<FakePlatform>();
    std::remove(open_log_.c_str());
  }

  Status run(const std::function<void(WindowSession&)>& script, ui::AgentBody agent = {}) {
    return harness_->run(shared_, platform_, script, std::move(agent));
  }

  static WindowHarness* harness_;
  static test::TempFolder* open_folder_;
  static std::string open_log_;
  std::shared_ptr<UiShared> shared_ = std::make_shared<UiShared>();
  std::shared_ptr<FakePlatform> platform_;
};

WindowHarness* WindowTest::harness_ = nullptr;
test::TempFolder* WindowTest::open_folder_ = nullptr;
std::string WindowTest::open_log_;

#define ASSERT_OK(expr)                                  \
  do {                                                   \
    auto result_ = (expr);                               \
    ASSERT_TRUE(result_) << result_.error().long_form(); \
  } while (0)

// Declares `var` with the value of a Result, or fails the (void) function.
#define ASSIGN_OK(var, expr)                                     \
  auto var##_result = (expr);                                    \
  ASSERT_TRUE(var##_result) << var##_result.error().long_form(); \
  auto var = std::move(*var##_result)

TEST_F(WindowTest, HomePageShowsTheCodeTheLogoAndTheFooter) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  Status ui = run([&](WindowSession& window) {
    ASSIGN_OK(code, window.wait_for(kCode));
    ASSIGN_OK(copy, window.wait_for("Copier le code"));
    ASSIGN_OK(footer, window.wait_for("Version 0.2.0"));
    ASSIGN_OK(logo, window.wait_for("logo"));
    ASSERT_OK(window.wait_for("Communiquez ce code à votre technicien :"));
    ASSERT_OK(window.wait_for(kWaitingLine));
    EXPECT_TRUE(window.wait_until_gone(kPermissionHeading, 0ms));
    EXPECT_TRUE(window.wait_until_gone("spinner", 0ms));

    ASSERT_OK(window.park_pointer());
    ASSIGN_OK(shot, window.screenshot());
    EXPECT_TRUE(shot.save_png(artefact("page-home.png")));
    EXPECT_EQ(shot.width, 380);
    EXPECT_EQ(shot.height, 370);

    // The code in the strong colour, large: many white pixels.
    EXPECT_GT(shot.count(code, is_white), 150u);
    EXPECT_GE(code.y1 - code.y0, 34);
    // The copy button is a filled button below the code.
    EXPECT_GT(shot.count(copy, is_button_fill), (copy.x1 - copy.x0) * (copy.y1 - copy.y0) / 2u);
    EXPECT_GT(copy.y0, code.y1 - 1);
    // The footer at the bottom, in the weak colour only.
    EXPECT_GT(footer.y0, shot.origin_y + 340);
    EXPECT_GT(shot.count(footer, is_weak), 10u);
    EXPECT_EQ(shot.count(footer, is_white), 0u);

    // The logo at its size, centred, blended as straight alpha: an opaque pixel keeps the
    // picture's colour, and the half-transparent halo mixes half and half with the background.
    EXPECT_EQ(logo.x1 - logo.x0, 160);
    EXPECT_EQ(logo.y1 - logo.y0, 160);
    EXPECT_NEAR((logo.x0 + logo.x1) / 2.0, shot.origin_x + 190, 8);
    auto picture = ui::logo_rgba();
    auto picture_at = [&](int x, int y) {
      const unsigned char* p = &picture[(static_cast<size_t>(y) * 160 + x) * 4];
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    Pixel background = shot.at(logo.x0 + 1, logo.y0 + 1);
    ASSERT_EQ(picture_at(1, 1)[3], 0);
    auto opaque = picture_at(80, 30);
    ASSERT_EQ(opaque[3], 255);
    EXPECT_TRUE(near(shot.at(logo.x0 + 80, logo.y0 + 30),
                     Pixel{uint8_t(opaque[0]), uint8_t(opaque[1]), uint8_t(opaque[2])}, 2));
    auto halo = picture_at(154, 80);
    ASSERT_EQ(halo[3], 128);
    auto mix = [&](int c, int bg) { return uint8_t((c * 128 + bg * 127 + 127) / 255); };
    Pixel expected{mix(halo[0], background.r), mix(halo[1], background.g),
                   mix(halo[2], background.b)};
    Pixel seen = shot.at(logo.x0 + 154, logo.y0 + 80);
    EXPECT_TRUE(near(seen, expected, 3))
        << "halo " << int(seen.r) << "," << int(seen.g) << "," << int(seen.b) << " expected "
        << int(expected.r) << "," << int(expected.g) << "," << int(expected.b);
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, CopyButtonPutsExactlyTheCodeOnTheClipboard) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  Status ui = run([&](WindowSession& window) {
    ASSIGN_OK(copy, window.wait_for("Copier le code"));
    ASSERT_OK(window.click(copy));
    EXPECT_EQ(wait_for_clipboard(window, kCode), kCode);
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, HomePageFollowsTheStatus) {
  Status ui = run([&](WindowSession& window) {
    // At start: the spinner, no copy button, "Connexion au service…".
    ASSERT_OK(window.wait_for("spinner"));
    ASSERT_OK(window.wait_for("Connexion au service…"));
    EXPECT_TRUE(window.wait_until_gone("Copier le code", 0ms));

    // A failed registration with no code yet: the spinner and the error under the line.
    shared_->set_status(UiStatus::unreachable("serveur: 503 Service Unavailable"));
    ASSERT_OK(
        window.wait_for("Service injoignable, nouvel essai… serveur: 503 Service Unavailable"));
    ASSERT_OK(window.wait_for("spinner"));

    // A code, then a failure: the old code stays with its button.
    shared_->set_code(kCode);
    shared_->set_status(UiStatus::waiting());
    ASSERT_OK(window.wait_for(kWaitingLine));
    shared_->set_status(UiStatus::unreachable("délai dépassé"));
    ASSERT_OK(window.wait_for("Service injoignable, nouvel essai… délai dépassé"));
    ASSERT_OK(window.wait_for(kCode));
    ASSERT_OK(window.wait_for("Copier le code"));
    EXPECT_TRUE(window.wait_until_gone("spinner", 0ms));
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, ConsentButtonsAnswerTheRequest) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  Status ui = run([&](WindowSession& window) {
    ASSERT_OK(window.wait_for(kCode));
    for (bool accept : {true, false}) {
      // The request also sends the three window commands: harmless without a window manager.
      auto answer = std::async(std::launch::async, [&] { return shared_->request_consent(); });
      // Should the test fail half-way, the request must still end for the future to be released.
      struct Unblock {
        UiShared& shared;
        std::future<bool>& answer;
        ~Unblock() {
          while (answer.valid() && answer.wait_for(10ms) != std::future_status::ready) {
            shared.answer_consent(false);
          }
        }
      } unblock{*shared_, answer};
      ASSERT_OK(window.wait_for(kConsentLine));
      ASSIGN_OK(yes, window.wait_for("Autoriser"));
      ASSIGN_OK(no, window.wait_for("Refuser"));
      EXPECT_TRUE(window.wait_until_gone(kCode, 0ms));
      if (accept) {
        ASSERT_OK(window.park_pointer());
        ASSIGN_OK(shot, window.screenshot());
        EXPECT_TRUE(shot.save_png(artefact("page-consent.png")));
        EXPECT_GT(shot.count(yes, is_button_fill), (yes.x1 - yes.x0) * (yes.y1 - yes.y0) / 2u);
        EXPECT_GT(shot.count(no, is_button_fill), (no.x1 - no.x0) * (no.y1 - no.y0) / 2u);
        // "Autoriser" 70 points from the column's left edge, "Refuser" after it on the same row.
        EXPECT_EQ(yes.x0 - shot.origin_x, 8 + 70);
        EXPECT_EQ(yes.y0, no.y0);
        EXPECT_GT(no.x0, yes.x1 + 16);
      }
      ASSERT_OK(window.click(accept ? yes : no));
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(answer.get(), accept);
      // Back to the home page with the code, waiting.
      ASSERT_OK(window.wait_for(kWaitingLine));
      ASSERT_OK(window.wait_for(kCode));
    }
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, EndSessionButtonRaisesTheRequestAndLeavesThePage) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::in_session());
  Status ui = run([&](WindowSession& window) {
    ASSERT_OK(window.wait_for(kSessionLine));
    ASSIGN_OK(end, window.wait_for("Terminer la session"));
    ASSERT_OK(window.park_pointer());
    ASSIGN_OK(shot, window.screenshot());
    EXPECT_TRUE(shot.save_png(artefact("page-session.png")));
    EXPECT_GT(shot.count(end, is_button_fill), (end.x1 - end.x0) * (end.y1 - end.y0) / 2u);

    SessionWatch session = shared_->begin_session();
    ASSERT_OK(window.click(end));
    for (int i = 0; i < 200 && !session.ready(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(session.ready());
    // The page stays until the session's teardown changes the status.
    ASSERT_OK(window.wait_for("Terminer la session"));
    shared_->set_status(UiStatus::waiting());
    ASSERT_OK(window.wait_for(kCode));
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, PermissionBlockShowsWhatIsMissingAndFollowsTheSystem) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  platform_->set_screen_capture_granted(false);
  platform_->set_input_control_granted(false);
  platform_->set_request_screen_capture_result(false);
  Status ui = run([&](WindowSession& window) {
    ASSERT_OK(window.wait_for(kPermissionHeading));
    ASSIGN_OK(screen, window.wait_for("Écran"));
    ASSIGN_OK(control, window.wait_for("Contrôle"));
    ASSIGN_OK(code, window.wait_for(kCode));
    ASSIGN_OK(status, window.wait_for(kWaitingLine));
    EXPECT_EQ(screen.y0, control.y0);
    EXPECT_LT(screen.x1, control.x0);
    EXPECT_GT(screen.y0, code.y1);
    EXPECT_GT(status.y0, screen.y1);
    ASSERT_OK(window.park_pointer());
    ASSIGN_OK(shot, window.screenshot());
    EXPECT_TRUE(shot.save_png(artefact("page-home-permissions.png")));

    // Hovering shows what the button is for.
    ASSERT_OK(window.move_to(screen.centre_x(), screen.centre_y()));
    ASSERT_OK(window.wait_for("Enregistrement de l'écran"));
    ASSERT_OK(window.move_to(control.centre_x(), control.centre_y()));
    ASSERT_OK(window.wait_for("Accessibilité"));

    // The system refuses on request: the privacy pane opens instead. "Contrôle" opens its pane.
    // Each through `open`, with the link as its one argument.
    ASSERT_OK(window.click(screen));
    wait_for_open_starts(open_log_, 1);
    ASSERT_OK(window.click(control));
    EXPECT_EQ(wait_for_open_starts(open_log_, 2),
              (std::vector<std::string>{
                  "1:x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                  "1:x-apple.systempreferences:com.apple.preference.security?"
                  "Privacy_Accessibility"}));

    // Granted in the system settings: the button goes by itself (no input), then the heading.
    ASSERT_OK(window.move_to(0, 599));
    platform_->set_screen_capture_granted(true);
    ASSERT_TRUE(window.wait_until_gone("Écran", 5s));
    ASSERT_OK(window.wait_for("Contrôle"));
    ASSERT_OK(window.wait_for(kPermissionHeading));
    platform_->set_input_control_granted(true);
    ASSERT_TRUE(window.wait_until_gone(kPermissionHeading, 5s));
    EXPECT_TRUE(window.wait_until_gone("Contrôle", 0ms));
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, ScreenButtonOpensNoPaneWhenTheSystemGrantsOnRequest) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  platform_->set_screen_capture_granted(false);
  platform_->set_request_screen_capture_result(true);
  Status ui = run([&](WindowSession& window) {
    ASSIGN_OK(screen, window.wait_for("Écran"));
    EXPECT_TRUE(window.wait_until_gone("Contrôle", 0ms));
    ASSERT_OK(window.click(screen));
    ASSERT_TRUE(window.wait_until_gone(kPermissionHeading, 5s));
    EXPECT_TRUE(read_lines(open_log_).empty());
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, IdleWindowDrawsNothingAndRedrawsWhenTheAgentPublishes) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  std::promise<void> agent_started;
  auto started = agent_started.get_future();
  Status ui = run(
      [&](WindowSession& window) {
        ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
        ASSERT_OK(window.wait_for(kWaitingLine));
        ASSERT_OK(window.move_to(0, 599));
        std::this_thread::sleep_for(500ms);
        uint64_t marker = window.frame_marker();
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(window.frame_marker(), marker) << "the idle window drew a frame";
        // A change published by another thread shows without any input.
        shared_->set_code("Z9Z9-AB12");
        ASSERT_OK(window.wait_for("Z9Z9-AB12", 3s));
      },
      [&](std::shared_ptr<UiShared> agent_shared) {
        // The agent's reference is the same shared state.
        EXPECT_EQ(agent_shared.get(), shared_.get());
        agent_started.set_value();
      });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

// A proxy's error page as the registration error: long, and full of line breaks.
std::string proxy_error_page() {
  std::string page = "serveur: 502 <!DOCTYPE html>\n<html>\n  <head><title>502 Bad Gateway</title>";
  page += "</head>\n  <body>\n";
  for (int i = 0; i < 40; ++i) {
    page += "    <p>The proxy server received an invalid response from an upstream server.</p>\n";
  }
  return page + "  </body>\n</html>\n";
}

std::optional<WidgetRect> find_widget(const std::vector<WidgetRect>& widgets,
                                      std::string_view prefix) {
  for (const auto& widget : widgets) {
    if (widget.label.starts_with(prefix)) return widget;
  }
  return std::nullopt;
}

TEST_F(WindowTest, EveryHomePageFitsAboveTheFooterWithoutScrolling) {
  struct Case {
    const char* name;
    std::optional<std::string> code;
    UiStatus status;
    bool screen_granted;
    bool input_granted;
    const char* status_line;  // how the shown status line starts
  };
  const std::string page = proxy_error_page();
  const std::vector<Case> cases = {
      {"code, two permission buttons, waiting", kCode, UiStatus::waiting(), false, false,
       kWaitingLine},
      {"code, one permission button, waiting", kCode, UiStatus::waiting(), true, false,
       kWaitingLine},
      {"code, two permission buttons, error page", kCode, UiStatus::unreachable(page), false, false,
       "Service injoignable, nouvel essai… serveur: 502 <!DOCTYPE html> <html> <head>"},
      {"spinner, two permission buttons, error page", std::nullopt, UiStatus::unreachable(page),
       false, false, "Service injoignable, nouvel essai… serveur: 502"},
      {"spinner, no permission block, error page", std::nullopt, UiStatus::unreachable(page), true,
       true, "Service injoignable, nouvel essai… serveur: 502"},
      {"spinner, two permission buttons, connecting", std::nullopt, UiStatus::connecting(), false,
       false, "Connexion au service…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shared_ = std::make_shared<UiShared>();
    if (c.code) shared_->set_code(*c.code);
    shared_->set_status(c.status);
    platform_->set_screen_capture_granted(c.screen_granted);
    platform_->set_input_control_granted(c.input_granted);
    Status ui = run([&](WindowSession& window) {
      ASSERT_OK(window.wait_for("Version 0.2.0"));
      // The spinner keeps drawing: wait for a stable frame only without it.
      ASSERT_OK(c.code ? window.park_pointer() : window.move_to(0, 599));
      auto widgets = window.widgets();
      auto footer = find_widget(widgets, "footer");
      auto status = find_widget(widgets, c.status_line);
      ASSERT_TRUE(footer);
      ASSERT_TRUE(status) << "no status line starting with " << c.status_line;
      if (!c.input_granted) {
        ASSERT_TRUE(find_widget(widgets, "Contrôle"));
      }
      for (const auto& widget : widgets) {
        if (widget.label == "footer" || widget.label == "Version 0.2.0") continue;
        EXPECT_LE(widget.y1, footer->y0) << widget.label;
        EXPECT_GE(widget.x0, footer->x0) << widget.label;
        EXPECT_LE(widget.x1, footer->x1) << widget.label;
      }
      // No scroll bar pushed the column aside: the logo is centred in the window.
      auto logo = find_widget(widgets, "logo");
      ASSERT_TRUE(logo);
      EXPECT_EQ(logo->x0 - footer->x0, (380 - 160) / 2);
      if (c.status.kind == UiStatus::Kind::unreachable) {
        // The error is cut with "…" to the lines that fit, at least one under the heading.
        EXPECT_TRUE(status->label.ends_with("…")) << status->label;
        EXPECT_GE(status->y1 - status->y0, 2 * 11);
        EXPECT_LT(status->label.size(), page.size());
      }
    });
    EXPECT_TRUE(ui) << ui.error().long_form();
  }
}

// Runs a consent request on another thread for the length of a scope, and refuses it at the end
// if the test left it unanswered (so that the future is released).
class PendingConsent {
 public:
  explicit PendingConsent(UiShared& shared)
      : shared_(shared),
        answer_(std::async(std::launch::async, [&] { return shared.request_consent(); })) {}
  ~PendingConsent() {
    while (answer_.valid() && answer_.wait_for(10ms) != std::future_status::ready) {
      shared_.answer_consent(false);
    }
  }
  bool answered() const { return answer_.wait_for(0ms) == std::future_status::ready; }
  std::optional<bool> wait(std::chrono::milliseconds timeout) {
    if (answer_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return answer_.get();
  }

 private:
  UiShared& shared_;
  std::future<bool> answer_;
};

// Waits until the focus ring is on the widget `label` (or on nothing, for an empty label).
Status wait_for_focus(const WindowSession& window, std::string_view label) {
  for (int i = 0; i < 250; ++i) {
    auto widgets = window.widgets();
    auto focus = find_widget(widgets, "focus");
    auto target = label.empty() ? std::nullopt : find_widget(widgets, label);
    if (label.empty() ? !focus
                      : focus && target && focus->x0 == target->x0 && focus->y0 == target->y0) {
      return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  return fail(fmt::format("the focus is not on \"{}\"", label));
}

TEST_F(WindowTest, KeyboardAnswersTheConsentRequestLikeADesktopDialog) {
  struct Case {
    std::vector<std::string> keys;
    bool accept;
  };
  const std::vector<Case> cases = {
      {{"Tab", "Return"}, true},
      {{"Tab", "space"}, true},
      {{"shift+Tab", "Return"}, false},
      {{"Tab", "Tab", "KP_Enter"}, false},
      {{"Tab", "Tab", "Tab", "Return"}, true},  // around, past the footer
      {{"Right", "Right", "Left", "space"}, true},
  };
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  Status ui = run([&](WindowSession& window) {
    ASSERT_OK(window.wait_for(kCode));
    ASSERT_OK(window.park_pointer());
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}", fmt::join(c.keys, " ")));
      PendingConsent consent(*shared_);
      ASSERT_OK(window.wait_for("Autoriser"));
      // Nothing is focused on arrival: a stray Enter or Space answers nothing. The keys of the
      // case come after them, so once the focus shows, the stray ones were handled.
      ASSERT_OK(wait_for_focus(window, ""));
      ASSERT_OK(window.keys({"Return", "space", "KP_Enter"}));
      ASSERT_OK(window.keys({c.keys.front()}));
      ASSERT_OK(wait_for_focus(
          window, c.keys.front() == "Tab" || c.keys.front() == "Right" ? "Autoriser" : "Refuser"));
      EXPECT_FALSE(consent.answered());
      ASSERT_OK(window.keys(std::vector<std::string>(c.keys.begin() + 1, c.keys.end())));
      EXPECT_EQ(consent.wait(10s), std::optional<bool>(c.accept));
      ASSERT_OK(window.wait_for(kWaitingLine));
    }
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, KeyboardOnTheHomePageAndAcrossPages) {
  shared_->set_code(kCode);
  shared_->set_status(UiStatus::waiting());
  platform_->set_input_control_granted(false);
  Status ui = run([&](WindowSession& window) {
    ASSERT_OK(window.wait_for("Contrôle"));
    ASSERT_OK(window.park_pointer());
    // The stops are the buttons of the page, in order; the footer is none of them.
    ASSERT_OK(window.keys({"Tab"}));
    ASSERT_OK(wait_for_focus(window, "Copier le code"));
    ASSERT_OK(window.keys({"Tab"}));
    ASSERT_OK(wait_for_focus(window, "Contrôle"));
    ASSERT_OK(window.keys({"Tab"}));
    ASSERT_OK(wait_for_focus(window, "Copier le code"));
    ASSERT_OK(window.keys({"Return"}));
    EXPECT_EQ(wait_for_clipboard(window, kCode), kCode);
    ASSERT_OK(window.keys({"shift+Tab", "space"}));
    EXPECT_EQ(wait_for_open_starts(open_log_, 1),
              std::vector<std::string>{"1:x-apple.systempreferences:com.apple.preference.security?"
                                       "Privacy_Accessibility"});

    // A new page starts without focus, and so does the home page when it comes back.
    ASSERT_OK(wait_for_focus(window, "Contrôle"));
    {
      PendingConsent consent(*shared_);
      ASSERT_OK(window.wait_for("Refuser"));
      ASSERT_OK(wait_for_focus(window, ""));
      ASSERT_OK(window.keys({"Tab"}));
      ASSERT_OK(wait_for_focus(window, "Autoriser"));
      shared_->answer_consent(false);
      ASSERT_EQ(consent.wait(10s), std::optional<bool>(false));
    }
    ASSERT_OK(window.wait_for(kWaitingLine));
    ASSERT_OK(wait_for_focus(window, ""));
  });
  EXPECT_TRUE(ui) << ui.error().long_form();
}

TEST_F(WindowTest, NoDisplayFailsWithTheToolkitsMessageAndStartsNoAgent) {
  std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  bool agent_ran = false;
  ui::WindowSetup setup{
      .agent_body = [&](std::shared_ptr<UiShared>) { agent_ran = true; },
      .open_platform = [&]() -> Result<std::shared_ptr<platform::Platform>> { return platform_; }};
  Status ui = ui::run_ui(shared_, shared_, std::move(setup));
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(ui);
  EXPECT_EQ(ui.error().message(), "X11: The DISPLAY environment variable is missing");
  EXPECT_FALSE(agent_ran);
}

}  // namespace
}  // namespace qa::test_support
