// run_session against the test console in one process: the answer, the video, the status, and
// every way a session ends.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>

#include "integration/main/channel_reading.h"
#include "main/data_channels.h"
#include "support/session_rig/session_rig.h"

namespace qa::test {
namespace {

using console::DecodedPicture;
using test_support::Rgb;

std::unique_ptr<SessionRig> make_rig() {
  auto rig = SessionRig::create();
  if (!rig) {
    ADD_FAILURE() << rig.error().long_form();
    return nullptr;
  }
  // The consent answer leaves this status; the session changes it only from its first sample.
  (*rig)->shared().set_status(UiStatus::waiting());
  return std::move(*rig);
}

std::optional<DecodedPicture> first_picture(SessionRig& rig, std::chrono::milliseconds limit) {
  return rig.console().next_picture(limit);
}

void expect_colour(const DecodedPicture& picture, int x, int y, Rgb colour) {
  auto pixel = picture.rgb_at(x, y);
  EXPECT_NEAR(pixel[0], colour.r, 16) << "at " << x << "," << y;
  EXPECT_NEAR(pixel[1], colour.g, 16) << "at " << x << "," << y;
  EXPECT_NEAR(pixel[2], colour.b, 16) << "at " << x << "," << y;
}

bool wait_status(const UiShared& shared, const UiStatus& status, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (shared.view().status == status) return true;
    std::this_thread::sleep_for(10ms);
  }
  return shared.view().status == status;
}

// Waits until the channel reports its close (or the end of its events).
bool wait_closed(webrtc::DataChannel& channel, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto event = channel.next_event_for(100ms);
    if (event && event->kind == webrtc::DataChannelEvent::Kind::closed) return true;
    if (!event && channel.events_ended()) return true;
  }
  return false;
}

// Every service of the session has let go once the input thread has released its injector: it
// ends only after the acceptor and every channel worker have dropped their senders.
bool wait_services_gone(test_support::FakePlatform& platform, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (platform.injectors_alive() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return platform.injectors_alive() == 0;
}

TEST(Session, AnswersOnceStreamsTheScreenAndEndsWhenTheUserAsks) {
  auto rig = make_rig();
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->begin());
  auto body = rig->connect();
  ASSERT_TRUE(body) << body.error().long_form();

  // The posted body: compact, members in byte order, a lowercase tag that verifies for "answer",
  // and every candidate inside the answer.
  EXPECT_EQ(body->rfind(R"({"kind":"answer","mac":")", 0), 0u) << *body;
  Json envelope = Json::parse(*body);
  EXPECT_EQ(to_compact_json(envelope), *body);
  const std::string mac = envelope["mac"];
  const std::string sdp = envelope["sdp"];
  ASSERT_EQ(mac.size(), 64u);
  for (char c : mac) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << mac;
  EXPECT_TRUE(verify_mac(rig->technician_key(), "answer", sdp, mac));
  EXPECT_NE(sdp.find("a=candidate:"), std::string::npos);

  auto picture = first_picture(*rig, 10s);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 480);
  expect_colour(*picture, 160, 240, kLeftColour);
  expect_colour(*picture, 480, 240, kRightColour);
  // The console offers another profile under 102; the agent streams under the one it answered.
  EXPECT_EQ(rig->console().video_payload_type(), 108);
  EXPECT_TRUE(wait_status(rig->shared(), UiStatus::in_session(), 5s));
  EXPECT_TRUE(rig->lines().contains("out: Connexion : connecting"));
  EXPECT_TRUE(rig->lines().contains("out: Connexion : connected"));

  auto result = rig->end();
  EXPECT_TRUE(result) << result.error().long_form();
  EXPECT_EQ(rig->shared().view().status, UiStatus::waiting());
  EXPECT_EQ(rig->service().sent(rig->signal().session()).size(), 1u);
  // The technician learns at once that the session is over.
  EXPECT_TRUE(wait_closed(rig->console().control(), 5s));
  EXPECT_TRUE(wait_services_gone(rig->platform(), 5s));
  EXPECT_TRUE(rig->lines().starting_with("err: ").empty());
}

TEST(Session, AConsoleThatGoesAwayEndsTheSessionWithSuccess) {
  // Gone while the video runs, and gone at once after connecting: before a report of its own
  // can have reached the agent, so that only the connection starts the silence.
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "gone at once" : "gone during the video");
    auto rig = make_rig();
    ASSERT_TRUE(rig);
    auto started = rig->start();
    ASSERT_TRUE(started) << started.error().long_form();
    if (!at_once) {
      ASSERT_TRUE(first_picture(*rig, 10s));
      ASSERT_TRUE(wait_status(rig->shared(), UiStatus::in_session(), 5s));
    }

    const auto gone = Clock::now();
    rig->drop_console();
    // Normally the RTCP silence limit and a little more; the limits below only guard a hang.
    EXPECT_TRUE(rig->lines().wait_for("out: Connexion : disconnected", 60s))
        << ::testing::PrintToString(rig->lines().starting_with(""));
    auto result = rig->wait_result(60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - gone).count();
    ASSERT_TRUE(result.has_value()) << "still running after " << seconds << " s";
    EXPECT_TRUE(*result) << result->error().long_form();
    EXPECT_EQ(rig->shared().view().status, UiStatus::waiting());
    EXPECT_TRUE(wait_services_gone(rig->platform(), 5s));
    std::printf("[ measure ] console gone%s -> session ended: %.2f s\n", at_once ? " at once" : "",
                seconds);
  }
}

TEST(Session, ChannelsBeyondTheBoundAreClosedAtOnceAndTheRestServed) {
  auto rig = make_rig();
  ASSERT_TRUE(rig);
  auto started = rig->start();
  ASSERT_TRUE(started) << started.error().long_form();
  ASSERT_TRUE(next_json(rig->console().control(), 10s).is_object()) << "no hello";

  // "control" and "files" are served; of the spare ones, those past the bound are refused.
  const size_t spare = kMaxServedChannels + 8;
  for (size_t i = 0; i < spare; ++i) ASSERT_TRUE(rig->console().open_channel("spare"));
  const size_t refused = spare + 2 - kMaxServedChannels;
  const std::string line =
      fmt::format("err: Canal fermé : trop de canaux ouverts ({} au plus)", kMaxServedChannels);
  const auto deadline = Clock::now() + 10s;
  while (rig->lines().starting_with(line).size() < refused && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(rig->lines().starting_with(line).size(), refused);
  size_t closed = 0;
  for (size_t i = 0; i < spare; ++i) closed += wait_closed(rig->console().extra(i), 100ms);
  EXPECT_EQ(closed, refused);
  ASSERT_TRUE(rig->console().control().send_text(R"({"t":"move","x":0,"y":0})"));
  EXPECT_TRUE(rig->platform().wait_for_input(1, 5s));

  auto result = rig->end();
  EXPECT_TRUE(result) << result.error().long_form();
  EXPECT_TRUE(wait_services_gone(rig->platform(), 5s));
}

TEST(Session, ACaptureFailureEndsTheSessionWithCaptureStopped) {
  auto rig = make_rig();
  ASSERT_TRUE(rig);
  auto started = rig->start();
  ASSERT_TRUE(started) << started.error().long_form();
  ASSERT_TRUE(first_picture(*rig, 10s));

  rig->platform().inject_failure(test_support::FakeOp::capture, "écran perdu");
  auto result = rig->wait_result(10s);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "capture arrêtée");
  EXPECT_EQ(rig->shared().view().status, UiStatus::waiting());
  EXPECT_TRUE(wait_services_gone(rig->platform(), 5s));
}

TEST(Session, WithoutADisplayNothingIsAnswered) {
  auto rig = make_rig();
  ASSERT_TRUE(rig);
  rig->platform().set_displays({});
  ASSERT_TRUE(rig->begin());
  auto result = rig->wait_result(10s);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "aucun écran détecté");
  EXPECT_TRUE(rig->service().sent(rig->signal().session()).empty());
  // No peer connection was built, so no state was ever reported, and no service was started.
  EXPECT_TRUE(rig->lines().lines().empty());
  EXPECT_EQ(rig->platform().injectors_opened(), 0u);
  EXPECT_EQ(rig->platform().capture_requests(), 0u);
  EXPECT_EQ(rig->shared().view().status, UiStatus::waiting());
}

TEST(Session, AnOfferThatIsNoSessionDescriptionFailsBeforeAnyAnswer) {
  auto rig = make_rig();
  ASSERT_TRUE(rig);
  auto result = run_session(rig->settings(), "pas une description", rig->signal(), rig->identity(),
                            rig->shared());
  ASSERT_FALSE(result);
  EXPECT_TRUE(rig->service().sent(rig->signal().session()).empty());
  EXPECT_EQ(rig->platform().injectors_opened(), 0u);
  EXPECT_EQ(rig->shared().view().status, UiStatus::waiting());
}

}  // namespace
}  // namespace qa::test
