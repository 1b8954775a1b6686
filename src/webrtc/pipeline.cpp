#include "webrtc/pipeline.h"

#include <fmt/format.h>
#include <nice/agent.h>

#include <thread>

#include "core/detached_thread.h"
#include "core/queue.h"
#include "webrtc/liveness.h"
#include "webrtc/local_addresses.h"
#include "webrtc/peer_events.h"
#include "webrtc/peer_parts.h"
#include "webrtc/sctp_gate.h"

namespace qa::webrtc {

namespace {

Status restrict_ice(GstElement* webrtcbin, bool allow_loopback) {
  GObject* raw_ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &raw_ice, nullptr);
  GObjectPtr<GObject> ice(raw_ice);
  if (!ice) return fail("webrtcbin has no ICE agent");
  g_object_set(ice.get(), "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);

  NiceAgent* raw_agent = nullptr;
  g_object_get(ice.get(), "agent", &raw_agent, nullptr);
  GObjectPtr<NiceAgent> agent(raw_agent);
  if (!agent) return fail("webrtcbin's ICE agent is not libnice");
  // Port mapping through a UPnP gateway holds "gathering complete" back until its discovery times
  // out (200 ms on every session, the answer waiting for it) and multicasts to the whole LAN;
  // the host's own addresses are what the answer carries.
  g_object_set(agent.get(), "upnp", FALSE, nullptr);
  // Naming the local addresses keeps libnice to them: IPv4 only. libnice leaves loopback out on
  // its own; two peers on one host need it.
  std::vector<std::string> addresses = local_ipv4_addresses(allow_loopback);
  if (addresses.empty()) addresses.emplace_back("127.0.0.1");
  for (const std::string& text : addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str())) {
      nice_agent_add_local_address(agent.get(), &address);
    }
  }
  return {};
}

std::string stun_for_webrtcbin(const std::string& url) {
  // webrtcbin spells it "stun://host:port".
  return "stun://" + url.substr(url.find(':') + 1);
}

}  // namespace

Status build_pipeline(PeerParts& parts, const std::shared_ptr<PeerCore>& core) {
  const PeerConfig& config = parts.config;
  parts.pipeline =
      GObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto webrtcbin = make_element("webrtcbin");
  if (!webrtcbin) return std::unexpected(webrtcbin.error());
  parts.webrtcbin = std::move(*webrtcbin);
  GstElement* webrtc = parts.webrtcbin.get();
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  if (config.receive_latency) {
    g_object_set(webrtc, "latency", static_cast<guint>(config.receive_latency->count()), nullptr);
  }
  if (config.stun_url) {
    g_object_set(webrtc, "stun-server", stun_for_webrtcbin(*config.stun_url).c_str(), nullptr);
  }
  if (!gst_bin_add(GST_BIN(parts.pipeline.get()), webrtc)) {
    return fail("webrtcbin cannot join the pipeline");
  }
  if (auto restricted = restrict_ice(webrtc, config.allow_loopback); !restricted) {
    return restricted;
  }

  std::weak_ptr<PeerCore> weak = core;
  watch_text_payloads(webrtc, core->texts);
  parts.rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
  if (!parts.rtpbin) return fail("webrtcbin has no rtpbin");
  watch_rtcp(parts.rtpbin.get(), weak);
  listen_to_peer(parts.pipeline.get(), webrtc, weak);
  guard_sctp_streams(parts.pipeline.get(), weak);
  return {};
}

namespace {

// What a stop holds until the pipeline is in NULL: released in the order of a normal close.
struct HeldPipeline {
  std::vector<GObjectPtr<GstWebRTCDTLSTransport>> transports;
  GObjectPtr<GstElement> rtpbin;
  GObjectPtr<GstElement> webrtcbin;
  GObjectPtr<GstElement> pipeline;

  void stop() {
    if (pipeline) {
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      stop_listening_to_bus(pipeline.get());
    }
    transports.clear();
    rtpbin.reset();
    webrtcbin.reset();
    pipeline.reset();
  }
};

}  // namespace

Status stop_pipeline(PeerParts& parts, std::chrono::milliseconds limit) {
  auto held = std::make_shared<HeldPipeline>(
      HeldPipeline{std::move(parts.transports), std::move(parts.rtpbin), std::move(parts.webrtcbin),
                   std::move(parts.pipeline)});
  if (!held->pipeline) return {};
  auto [done_tx, done_rx] = make_queue<bool>(1);
  auto done = std::make_shared<Sender<bool>>(std::move(done_tx));
  auto body = [held, done] {
    held->stop();
    done->try_send(true);
  };
  // A thread may free up meanwhile (channel workers end as their channels are detached).
  constexpr auto kRetry = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Status spawned = spawn_detached(body);
  while (!spawned && std::chrono::steady_clock::now() + kRetry < deadline) {
    std::this_thread::sleep_for(kRetry);
    spawned = spawn_detached(body);
  }
  if (!spawned) {
    // Stopping it here could wait for good; running, it is only lost. Kept for the process's
    // life on purpose: a pipeline released while running would be disposed of while its threads
    // still use it.
    new std::shared_ptr<HeldPipeline>(std::move(held));
    return fail(fmt::format("the WebRTC pipeline is left running: {}", spawned.error().message()));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!done_rx.receive_for(std::max(left, std::chrono::milliseconds(0)))) {
    return fail(fmt::format("the WebRTC pipeline did not stop within {} ms; its stop goes on alone",
                            limit.count()));
  }
  return {};
}

}  // namespace qa::webrtc
