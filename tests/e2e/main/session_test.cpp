// A whole session with the real agent: consent in the window, the verified answer, the screen's
// pixels in the technician's video, the session page, and the end from the window followed by a
// new registration.

#include <gtest/gtest.h>

#include "e2e/main/rig_test.h"

namespace qa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class SessionTest : public RigTest {};

TEST_F(SessionTest, ConsentedSessionShowsTheScreenAndEndsFromTheWindow) {
  // The window shows the code that the agent printed.
  const std::string first_code = rig_->code();
  EXPECT_TRUE(rig_->wait_for_widget(first_code).has_value());

  auto started = Clock::now();
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  std::printf("[ measure ] console started -> session page: %.0f ms\n", ms_since(started));
  EXPECT_TRUE(agent_prints("Connexion : connected", 0, 5s));
  EXPECT_TRUE(rig_->wait_for_widget("Votre technicien voit et contrôle votre écran.").has_value());

  // The video: H.264 42e01f under the console's payload type for it (not the 102 that a naive
  // answer takes), showing the pattern painted on the screen wherever the window is not.
  auto picture_event = (*console)->wait_event("picture", 10s);
  ASSERT_TRUE(picture_event.has_value()) << (*console)->process().transcript();
  EXPECT_EQ((*picture_event)["payload_type"], 108);
  EXPECT_EQ((*picture_event)["width"], 1280);
  EXPECT_EQ((*picture_event)["height"], 720);

  auto window = rig_->window_geometry();
  ASSERT_TRUE(window.has_value()) << window.error().long_form();
  const std::string path = rig_->work() / "picture.ppm";
  size_t mark = (*console)->mark();
  ASSERT_TRUE((*console)->command({{"cmd", "save_picture"}, {"path", path}}));
  ASSERT_TRUE((*console)->wait_event("saved", 10s, {}, mark));
  auto picture = read_ppm(path);
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  ScreenRect around_window{window->x - 16, window->y - 16, window->width + 32, window->height + 32};
  double psnr =
      pattern_psnr(*picture, 0, 0, [&](int x, int y) { return !around_window.contains(x, y); });
  std::printf("[ measure ] screen pattern in the technician's video: PSNR %.1f dB\n", psnr);
  EXPECT_GE(psnr, 24.0);

  // "Terminer la session": success, so no "Session interrompue", then a new registration whose
  // code the window shows.
  auto end = rig_->wait_for_widget("Terminer la session");
  ASSERT_TRUE(end.has_value()) << end.error().message();
  size_t before_end = rig_->agent().out_lines().size();
  size_t errors_before_end = rig_->agent().err_lines().size();
  auto clicked = Clock::now();
  ASSERT_TRUE(rig_->click(*end));
  ASSERT_TRUE(agent_prints("Session terminée.", before_end, 15s));
  std::printf("[ measure ] \"Terminer la session\" -> \"Session terminée.\": %.0f ms\n",
              ms_since(clicked));
  auto next_code = rig_->wait_for_code(before_end, 15s);
  ASSERT_TRUE(next_code.has_value()) << next_code.error().message();
  EXPECT_NE(*next_code, first_code);
  EXPECT_TRUE(rig_->wait_for_widget(*next_code).has_value());
  EXPECT_TRUE(
      rig_->wait_for_widget("Personne ne peut voir votre écran sans votre accord.").has_value());
  for (size_t i = errors_before_end; i < rig_->agent().err_lines().size(); ++i) {
    EXPECT_EQ(rig_->agent().err_lines()[i].find("Session interrompue"), std::string::npos)
        << rig_->agent().err_lines()[i];
  }
}

}  // namespace
}  // namespace qa::e2e
