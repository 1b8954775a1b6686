#pragma once

// Internal to src/webrtc: ownership helpers for GLib and GStreamer objects.

#define GST_USE_UNSTABLE_API 1

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

#include "core/error.h"

namespace qa::webrtc {

template <auto Free>
struct GFree {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

// Any GObject (GstElement, GstPad, transports, data channels...): one reference.
template <class T>
using GObjectPtr = std::unique_ptr<T, GFree<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, GFree<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GFree<g_error_free>>;
using CapsPtr = std::unique_ptr<GstCaps, GFree<gst_caps_unref>>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, GFree<gst_sdp_message_free>>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription, GFree<gst_webrtc_session_description_free>>;
using PromisePtr = std::unique_ptr<GstPromise, GFree<gst_promise_unref>>;
using MessagePtr = std::unique_ptr<GstMessage, GFree<gst_message_unref>>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// gst_init, once per process in effect (it is idempotent); fails when GStreamer cannot start or
// an element the facade needs is missing.
Status ensure_gstreamer();

Result<GObjectPtr<GstElement>> make_element(const char* factory, const char* name = nullptr);

// Null when the text is not caps. Defined here: gst_caps_unref is a static inline function, so
// CapsPtr, and whatever returns one, is local to each file.
inline CapsPtr caps_from(const std::string& text) {
  return CapsPtr(gst_caps_from_string(text.c_str()));
}

// Waits for the answer to a webrtcbin action that answers through a promise. Only ever called
// from our own threads: waiting inside a GStreamer callback would stall webrtcbin.
// The reply structure stays owned by the promise.
Result<const GstStructure*> wait_promise(GstPromise* promise, const char* what);

// Emits "create-offer" or "create-answer" (`action`) and takes the description that the reply
// holds under `field` ("offer" or "answer"). Same threading rule as wait_promise.
Result<SessionDescriptionPtr> create_description(GstElement* webrtcbin, const char* action,
                                                 const char* field);

// Connects a signal whose handler reaches its target through a weak reference: a callback that
// comes after the target is gone finds nothing and does nothing. The handler gets the
// std::weak_ptr<T>* as its user data.
template <class T>
gulong connect_weak(gpointer instance, const char* signal, GCallback handler,
                    const std::weak_ptr<T>& target) {
  auto* data = new std::weak_ptr<T>(target);
  return g_signal_connect_data(
      instance, signal, handler, data,
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<T>*>(p); }, GConnectFlags{});
}

template <class T>
std::shared_ptr<T> lock_target(gpointer user_data) {
  return static_cast<std::weak_ptr<T>*>(user_data)->lock();
}

}  // namespace qa::webrtc
