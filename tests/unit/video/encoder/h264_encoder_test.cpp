/*
 * Tests the H.264 encoder by sending pictures through it and back out of a test decoder. SetUp
 * gives each fixture test a fresh encoder and decoder. round_trip encodes one I420 picture,
 * expects a frame rather than a skip, decodes it and returns both, so a test can check the frame
 * type through the NAL helpers, the decoded size and the PSNR against the input. The encoder keeps
 * state across calls, and the tests rely on call order: an IDR is expected for the first picture,
 * after force_idr and after a size change, and a non-IDR picture afterwards.
 */
#include "video/encoder/h264_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "support/video_check/h264_decoder.h"
#include "support/video_check/test_pattern.h"
#include "video/convert.h"

namespace qa {
namespace {

// Makes a test pattern for the given phase and converts it with the default build of
// convert_to_i420; each test passes a different phase for each picture it sends.
I420Picture pattern_picture(uint32_t width, uint32_t height, uint32_t phase) {
  const test::PatternImage image = test::make_pattern(width, height, phase);
  I420Picture picture;
  convert_to_i420(image.view(), picture);
  return picture;
}

I420Picture flat_picture(uint32_t width, uint32_t height) {
  I420Picture picture;
  picture.resize(width, height);
  // Fills all three planes in one pass, which assumes U and V follow Y from y(): Y is width ×
  // height bytes and U and V are a quarter each, so 64 × 64 gives 6144 bytes of value 128.
  std::fill(picture.y(), picture.y() + size_t{width} * height * 3 / 2, uint8_t{128});
  return picture;
}

class H264EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = H264Encoder::create();
    // A fatal failure in SetUp stops the test before its body runs, so no test body reaches an
    // empty encoder or decoder from a failed create().
    ASSERT_TRUE(e) << e.error().message();
    encoder.emplace(std::move(*e));
    auto d = test::H264Decoder::create();
    ASSERT_TRUE(d) << d.error().message();
    decoder.emplace(std::move(*d));
  }

  // Encodes, expects a frame (not skipped), decodes it and returns it with the decoded picture.
  std::pair<EncodedFrame, I420Picture> round_trip(const I420Picture& picture) {
    // EXPECT is used instead of ASSERT because an ASSERT cannot return from a function that
    // returns a value; callers check HasFailure afterwards.
    auto frame = encoder->encode(picture);
    EXPECT_TRUE(frame) << frame.error().message();
    EXPECT_TRUE(frame->has_value()) << "picture skipped";
    auto decoded = decoder->decode(frame->value().bytes());
    EXPECT_TRUE(decoded) << decoded.error().message();
    EXPECT_TRUE(decoded->has_value()) << "no picture decoded";
    return {frame->value(), std::move(decoded->value())};
  }

  // These are optional so the fixture can be constructed first and the factory results moved in
  // later by SetUp.
  std::optional<H264Encoder> encoder;
  std::optional<test::H264Decoder> decoder;
};

TEST_F(H264EncoderTest, DecodedPicturesMatchTheInputAndOnlyTheFirstIsIdr) {
  // Twelve pictures go through one encoder: only phase 0 may be an IDR, and every decoded picture
  // must keep 640 × 360 and reach 35 dB PSNR.
  for (uint32_t phase = 0; phase < 12; ++phase) {
    const I420Picture input = pattern_picture(640, 360, phase);
    auto [frame, decoded] = round_trip(input);
    // Stops at the first failed round trip, since frame and decoded may then hold no real result.
    if (HasFatalFailure() || HasFailure()) return;
    EXPECT_EQ(test::is_idr(frame.bytes()), phase == 0) << "picture " << phase;
    ASSERT_EQ(decoded.width(), 640u);
    ASSERT_EQ(decoded.height(), 360u);
    EXPECT_GE(test::psnr(decoded, input), 35.0) << "picture " << phase;
  }
}

TEST_F(H264EncoderTest, StreamStartsWithParameterSetsAndForcedIdrRepeatsThem) {
  auto [first, ignored] = round_trip(pattern_picture(320, 240, 0));
  // In H.264, NAL unit types 7, 8 and 5 are the SPS, the PPS and an IDR slice, in that order.
  EXPECT_EQ(test::nal_unit_types(first.bytes()), (std::vector<int>{7, 8, 5}));
  round_trip(pattern_picture(320, 240, 1));
  // force_idr acts on the next picture only: picture 2 must restart with parameter sets and
  // picture 3 must not be an IDR.
  encoder->force_idr();
  auto [forced, decoded] = round_trip(pattern_picture(320, 240, 2));
  EXPECT_EQ(test::nal_unit_types(forced.bytes()), (std::vector<int>{7, 8, 5}));
  auto [after, decoded_after] = round_trip(pattern_picture(320, 240, 3));
  EXPECT_FALSE(test::is_idr(after.bytes()));
}

TEST_F(H264EncoderTest, SizeChangeReconfiguresAndStartsWithIdrAtTheNewSize) {
  // Three pictures at 640 × 360 take the encoder past its first IDR before the size starts to
  // change.
  for (uint32_t phase = 0; phase < 3; ++phase) round_trip(pattern_picture(640, 360, phase));
  // The last size returns to the starting one, so going back to an earlier size must reconfigure
  // the encoder as well.
  const struct { uint32_t w, h; } sizes[] = {{320, 240}, {1080, 1920}, {640, 360}};
  for (const auto& size : sizes) {
    const I420Picture input = pattern_picture(size.w, size.h, 5);
    auto [frame, decoded] = round_trip(input);
    if (HasFailure()) return;
    EXPECT_TRUE(test::is_idr(frame.bytes())) << size.w << " x " << size.h;
    EXPECT_EQ(encoder->configured_size(), (PictureSize{size.w, size.h}));
    EXPECT_EQ(decoded.width(), size.w);
    EXPECT_EQ(decoded.height(), size.h);
    EXPECT_GE(test::psnr(decoded, input), 35.0);
    auto [next, ignored] = round_trip(pattern_picture(size.w, size.h, 6));
    EXPECT_FALSE(test::is_idr(next.bytes()));
  }
}

// 2160 × 3840 and 3840 × 2160 are accepted while 2162 × 2162, which has fewer pixels, is refused,
// and so is 3842 × 2: the limit here is not an area alone.
TEST_F(H264EncoderTest, PicturesBeyondTheLevelLimitAreRefused) {
  const struct {
    uint32_t w, h;
    bool accepted;
  } cases[] = {{1920, 3936, false}, {3842, 2, false},   {2162, 2162, false},
               {1000, 2500, true},  {2160, 3840, true}, {3840, 2160, true}};
  for (const auto& c : cases) {
    // Each case gets a fresh encoder, so every refusal comes from the first encode rather than
    // from a change of size.
    auto fresh = H264Encoder::create();
    ASSERT_TRUE(fresh);
    auto result = fresh->encode(flat_picture(c.w, c.h));
    if (c.accepted) {
      EXPECT_TRUE(result) << c.w << " x " << c.h << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.w << " x " << c.h;
      EXPECT_EQ(result.error().message(), kEncoderMaxResolution);
    }
  }
  // Refused after a smaller size too, and the encoder's old configuration is kept.
  round_trip(flat_picture(64, 64));
  // A 4000-wide picture after a 64 × 64 one is refused, and configured_size must stay at 64 × 64.
  auto refused = encoder->encode(flat_picture(4000, 64));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kEncoderMaxResolution);
  EXPECT_EQ(encoder->configured_size(), (PictureSize{64, 64}));
}

// Noise at 4 Mb/s overflows the rate control, which then skips pictures: those give nothing.
TEST_F(H264EncoderTest, SkippedPicturesGiveNoFrame) {
  std::mt19937 rng(7);
  I420Picture noise;
  noise.resize(1280, 720);
  int skipped = 0;
  // The loop stops at the first skip or after 30 pictures, drawing fresh noise for each picture so
  // that none repeats the one before.
  for (int i = 0; i < 30 && skipped == 0; ++i) {
    // Writes all 1280 × 720 × 3/2 = 1,382,400 bytes through y(), so U and V are filled with noise
    // as well.
    for (size_t b = 0; b < size_t{1280} * 720 * 3 / 2; ++b) noise.y()[b] = uint8_t(rng());
    auto frame = encoder->encode(noise);
    ASSERT_TRUE(frame) << frame.error().message();
    // A successful encode that holds no value is a skip; a frame that is produced must not be
    // empty.
    if (!frame->has_value()) {
      ++skipped;
    } else {
      EXPECT_FALSE(frame->value().bytes().empty());
    }
  }
  EXPECT_GT(skipped, 0);
}

}  // namespace
}  // namespace qa
