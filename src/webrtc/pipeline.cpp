#include "webrtc/pipeline.h"

#include <nice/agent.h>

#include "webrtc/liveness.h"
#include "webrtc/local_addresses.h"
#include "webrtc/peer_events.h"
#include "webrtc/peer_parts.h"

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
  return {};
}

}  // namespace qa::webrtc
