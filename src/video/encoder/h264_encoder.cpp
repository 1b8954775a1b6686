/*
 * Wraps one OpenH264 encoder. create() makes the raw encoder; encode() configures it on the first
 * picture, or whenever the picture's size differs from the configured one, then passes the I420
 * planes to EncodeFrame and gathers every layer's NAL units into one EncodedFrame. configure()
 * initialises the encoder once and afterwards only swaps its parameters, forcing an IDR picture.
 * encoder_, initialized_ and configured_ always move together between instances, and release()
 * resets all three, so a moved-from or destroyed object never touches the encoder again.
 */
#include "video/encoder/h264_encoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qa {
namespace {

// Used as the target, the spatial layer's and the layer's maximum bitrate alike.
constexpr int kBitRate = 4'000'000;
constexpr float kFrameRate = 15.0f;
// Compared with the longer and the shorter side, so 3840 × 2160 and 2160 × 3840 both pass, while
// 4000 × 1000 fails on the longer side.
constexpr int kLongestSide = 3840;
constexpr int kShortestSide = 2160;

// Stops the build if the OpenH264 headers number these options or the I420 format differently from
// the values checked here.
static_assert(ENCODER_OPTION_TRACE_LEVEL == 25 && ENCODER_OPTION_DATAFORMAT == 0 &&
              ENCODER_OPTION_SVC_ENCODE_PARAM_EXT == 3 && videoFormatI420 == 23);

// The error for a failed OpenH264 call, naming the call and its status code.
std::unexpected<Error> encoder_failure(const char* call, int status) {
  return fail(fmt::format("encodeur H.264 : échec de {} (code {})", call, status));
}

// Starts from GetDefaultParams' values and overrides them with one spatial and one temporal layer
// of the picture's size, a single slice, constant parameter-set ids and frame skipping enabled;
// fields not set here keep their defaults.
void fill_parameters(SEncParamExt& p, PictureSize size) {
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = static_cast<int>(size.width);
  p.iPicHeight = static_cast<int>(size.height);
  p.iTargetBitrate = kBitRate;
  p.iRCMode = RC_QUALITY_MODE;
  p.fMaxFrameRate = kFrameRate;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = kFrameRate;
  layer.iSpatialBitrate = kBitRate;
  layer.iMaxSpatialBitrate = kBitRate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  p.iComplexityMode = MEDIUM_COMPLEXITY;
  p.uiIntraPeriod = 0;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  // Lets rate control drop pictures, which encode() reports as nullopt rather than as an error.
  p.bEnableFrameSkip = true;
  p.iMaxQp = 51;
  p.iMinQp = 0;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 0;
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableSceneChangeDetect = true;
}

// The NAL units of every layer, in the encoder's order, start codes included.
std::vector<uint8_t> annex_b_stream(const SFrameBSInfo& info) {
  std::vector<uint8_t> out;
  // The reported size is clamped at zero so that a negative count cannot turn into a huge
  // reservation.
  out.reserve(static_cast<size_t>(std::max(info.iFrameSizeInBytes, 0)));
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      size += static_cast<size_t>(layer.pNalLengthInByte[n]);
    // A layer's NAL units lie back to back in pBsBuf, so the layer is copied as one span whose
    // length is the sum of its NAL lengths: NAL lengths 20, 8 and 4000 copy 4028 bytes.
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return out;
}

}  // namespace

// A nonzero status and a null encoder both fail. The encoder stays uninitialised until the first
// encode().
Result<H264Encoder> H264Encoder::create() {
  ISVCEncoder* encoder = nullptr;
  const int status = WelsCreateSVCEncoder(&encoder);
  if (status != 0 || encoder == nullptr) return encoder_failure("WelsCreateSVCEncoder", status);
  return H264Encoder(encoder);
}

H264Encoder::H264Encoder(H264Encoder&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)),
      initialized_(std::exchange(other.initialized_, false)),
      configured_(std::exchange(other.configured_, {})) {}

// The self check is needed: calling release() first would destroy the very encoder about to be
// taken over.
H264Encoder& H264Encoder::operator=(H264Encoder&& other) noexcept {
  if (this != &other) {
    release();
    encoder_ = std::exchange(other.encoder_, nullptr);
    initialized_ = std::exchange(other.initialized_, false);
    configured_ = std::exchange(other.configured_, {});
  }
  return *this;
}

H264Encoder::~H264Encoder() {
  release();
}

// Clearing every field makes a second call, from a later destructor or assignment, return at once.
void H264Encoder::release() {
  if (encoder_ == nullptr) return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
  initialized_ = false;
  configured_ = {};
}

void H264Encoder::force_idr() {
  if (initialized_) encoder_->ForceIntraFrame(true);
}

Status H264Encoder::configure(PictureSize size) {
  const uint32_t longer = std::max(size.width, size.height);
  const uint32_t shorter = std::min(size.width, size.height);
  // Example: 2160 × 3840 gives longer 3840 and shorter 2160, which is accepted; 3000 × 3000 fails
  // because its shorter side exceeds 2160.
  if (longer > kLongestSide || shorter > kShortestSide) return fail(kEncoderMaxResolution);

  SEncParamExt parameters{};
  if (int status = encoder_->GetDefaultParams(&parameters); status != 0) {
    return encoder_failure("GetDefaultParams", status);
  }
  fill_parameters(parameters, size);

  // Once initialized_ is set, a failure in the SetOption calls below still returns before
  // configured_ is updated, so the next encode() takes the reconfigure branch.
  if (!initialized_) {
    if (int status = encoder_->InitializeExt(&parameters); status != 0) {
      return encoder_failure("InitializeExt", status);
    }
    initialized_ = true;
    int trace_level = WELS_LOG_QUIET;
    if (int status = encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level); status != 0) {
      return encoder_failure("SetOption(TRACE_LEVEL)", status);
    }
    int format = videoFormatI420;
    if (int status = encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format); status != 0) {
      return encoder_failure("SetOption(DATAFORMAT)", status);
    }
  } else {
    // A changed size reconfigures the running encoder rather than initialising it again; the
    // decoder needs an IDR picture with the new parameter sets before anything else.
    if (int status = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &parameters);
        status != 0) {
      return encoder_failure("SetOption(SVC_ENCODE_PARAM_EXT)", status);
    }
    encoder_->ForceIntraFrame(true);
  }
  configured_ = size;
  return {};
}

// A refused or failed configuration leaves configured_ as it was and returns the error without
// encoding.
Result<std::optional<EncodedFrame>> H264Encoder::encode(const I420Picture& picture) {
  const PictureSize size{picture.width(), picture.height()};
  if (!initialized_ || size != configured_) {
    if (Status configured = configure(size); !configured)
      return std::unexpected(configured.error());
  }

  SSourcePicture source{};
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(size.width);
  source.iPicHeight = static_cast<int>(size.height);
  // The strides equal the plane widths because I420Picture packs its rows without padding: a
  // picture 1920 wide gives strides 1920, 960 and 960.
  source.iStride[0] = static_cast<int>(size.width);
  source.iStride[1] = source.iStride[2] = static_cast<int>(size.width / 2);
  // OpenH264 takes non-const plane pointers but only reads the source picture.
  source.pData[0] = const_cast<uint8_t*>(picture.y());
  source.pData[1] = const_cast<uint8_t*>(picture.u());
  source.pData[2] = const_cast<uint8_t*>(picture.v());
  source.uiTimeStamp = 0;

  SFrameBSInfo info{};
  if (int status = encoder_->EncodeFrame(&source, &info); status != 0) {
    return encoder_failure("EncodeFrame", status);
  }
  if (info.eFrameType == videoFrameTypeSkip) return std::optional<EncodedFrame>{};
  // An empty stream makes from_bytes return nullopt, which the caller receives the same way as a
  // skipped picture.
  return EncodedFrame::from_bytes(annex_b_stream(info));
}

}  // namespace qa
