#pragma once

// The offering side of a PeerConnection, as a browser's console would offer: its data channels
// and its video receiver first, then the offer; the answer is applied last. Only the tests'
// console offers: this is built into its own library, qa_webrtc_offering, which only the tests
// link, so the agent's program carries none of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "webrtc/data_channel.h"
#include "webrtc/offering/video_receiver.h"
#include "webrtc/peer_connection.h"

namespace qa::webrtc {

// With `negotiated_id`, the channel is agreed out of band on that SCTP stream, as a browser's
// `{negotiated: true, id}`: no open message goes to the peer, whose stack then never announces it.
Result<std::shared_ptr<DataChannel>> create_data_channel(
    PeerConnection& connection, const std::string& label,
    std::optional<uint16_t> negotiated_id = std::nullopt);
Result<std::shared_ptr<VideoReceiver>> add_video_receiver(PeerConnection& connection,
                                                          const std::vector<ReceiveFormat>& formats,
                                                          bool offer_rtx);
Status create_offer(PeerConnection& connection);
Status apply_answer(PeerConnection& connection, std::string_view sdp);

}  // namespace qa::webrtc
