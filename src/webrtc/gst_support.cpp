/*
 * Starts GStreamer and checks its needed elements, makes elements owned outright, and turns
 * webrtcbin's promise replies into Result values whose failure text names the action.
 * create_description builds on wait_promise: it emits the action, waits for the reply and takes
 * the description out of it.
 */
#include "webrtc/gst_support.h"

#include <fmt/format.h>

#include <array>

namespace qa::webrtc {

Status ensure_gstreamer() {
  GError* raw_error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(
        fmt::format("GStreamer cannot start: {}", error ? error->message : "unknown reason"));
  }
  // Factories are only looked up, not instantiated; the first one absent ends the check with its
  // name.
  static constexpr std::array needed = {"webrtcbin",  "appsrc",       "rtph264pay",
                                        "capssetter", "nicesrc",      "dtlssrtpenc",
                                        "sctpenc",    "rtph264depay", "appsink"};
  for (const char* name : needed) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) {
      return fail(fmt::format("GStreamer element \"{}\" is missing", name));
    }
    // gst_element_factory_find returns a reference, dropped once the factory is known to exist.
    gst_object_unref(factory);
  }
  return {};
}

Result<GObjectPtr<GstElement>> make_element(const char* factory, const char* name) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    return fail(fmt::format("GStreamer element \"{}\" cannot be created", factory));
  }
  // Elements start floating; own them outright until a bin takes its own reference.
  return GObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
}

Result<const GstStructure*> wait_promise(GstPromise* promise, const char* what) {
  GstPromiseResult result = gst_promise_wait(promise);
  // An interrupted or expired promise counts as no reply.
  if (result != GST_PROMISE_RESULT_REPLIED) {
    return fail(fmt::format("{}: no reply from webrtcbin", what));
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  // webrtcbin can reply with an error field instead of a result; its GError message becomes the
  // failure text.
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* raw_error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw_error, nullptr);
    GErrorPtr error(raw_error);
    return fail(fmt::format("{}: {}", what, error ? error->message : "unknown error"));
  }
  return reply;
}

Result<SessionDescriptionPtr> create_description(GstElement* webrtcbin, const char* action,
                                                 const char* field) {
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(webrtcbin, action, nullptr, promise.get());
  auto reply = wait_promise(promise.get(), action);
  if (!reply) return std::unexpected(reply.error());
  GstWebRTCSessionDescription* raw = nullptr;
  // A replied promise may carry no structure; raw then stays null and the check below reports it.
  if (*reply != nullptr) {
    gst_structure_get(*reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  }
  SessionDescriptionPtr description(raw);
  if (!description) return fail(fmt::format("{}: webrtcbin gave no {}", action, field));
  return description;
}

}  // namespace qa::webrtc
