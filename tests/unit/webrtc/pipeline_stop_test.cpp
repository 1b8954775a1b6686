// Stopping a pipeline that cannot stop: the caller gets its answer within the limit, and the
// pipeline is left alive to the thread that goes on stopping it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/queue.h"
#include "webrtc/peer_parts.h"
#include "webrtc/pipeline.h"

namespace qa::webrtc {
namespace {

using namespace std::chrono_literals;

GObjectPtr<GstElement> launch(const char* description, GError** error) {
  GstElement* pipeline = gst_parse_launch(description, error);
  if (pipeline == nullptr) return nullptr;
  return GObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(pipeline)));
}

// Holds every buffer that reaches the sink until released: the streaming thread keeps the sink's
// stream lock meanwhile, so deactivating the pad (on the way to NULL) waits for it.
GstPadProbeReturn hold_buffer(GstPad*, GstPadProbeInfo*, gpointer user_data) {
  static_cast<std::shared_future<void>*>(user_data)->wait();
  return GST_PAD_PROBE_OK;
}

TEST(StopPipeline, AStuckStopIsLeftBehindWithinTheLimit) {
  ASSERT_TRUE(ensure_gstreamer());
  PeerParts parts;
  GError* error = nullptr;
  parts.pipeline = launch("fakesrc is-live=true ! fakesink name=sink", &error);
  ASSERT_TRUE(parts.pipeline) << (error != nullptr ? error->message : "");
  GObjectPtr<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(parts.pipeline.get()), "sink"));
  GObjectPtr<GstPad> pad = adopt(gst_element_get_static_pad(sink.get(), "sink"));

  std::promise<void> release;
  auto* released = new std::shared_future<void>(release.get_future().share());
  auto [reached_tx, reached_rx] = make_queue<bool>(1);
  auto reached = std::make_shared<Sender<bool>>(std::move(reached_tx));
  // Tells the test when the first buffer arrives (added first, so it runs before the hold).
  auto* reached_data = new std::shared_ptr<Sender<bool>>(reached);
  gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        (*static_cast<std::shared_ptr<Sender<bool>>*>(data))->try_send(true);
        return GST_PAD_PROBE_OK;
      },
      reached_data, [](gpointer p) { delete static_cast<std::shared_ptr<Sender<bool>>*>(p); });
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, hold_buffer, released,
                    [](gpointer p) { delete static_cast<std::shared_future<void>*>(p); });
  ASSERT_NE(gst_element_set_state(parts.pipeline.get(), GST_STATE_PLAYING),
            GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(reached_rx.receive_for(5s));

  const auto start = std::chrono::steady_clock::now();
  Status stopped = stop_pipeline(parts, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(stopped);
  EXPECT_LT(took, 1s);
  EXPECT_FALSE(parts.pipeline) << "the pipeline is the stopping thread's now";

  // Once the stream can move again, the stop left behind finishes and lets go of the pipeline.
  GObjectPtr<GstElement> watched = retain(sink.get());
  sink.reset();
  pad.reset();
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (GST_OBJECT_REFCOUNT_VALUE(watched.get()) > 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(watched.get()), 1);
}

TEST(StopPipeline, AStoppablePipelineStopsWithinTheLimit) {
  ASSERT_TRUE(ensure_gstreamer());
  PeerParts parts;
  parts.pipeline = launch("fakesrc is-live=true ! fakesink", nullptr);
  ASSERT_TRUE(parts.pipeline);
  ASSERT_NE(gst_element_set_state(parts.pipeline.get(), GST_STATE_PLAYING),
            GST_STATE_CHANGE_FAILURE);
  EXPECT_TRUE(stop_pipeline(parts, 2s));
  EXPECT_FALSE(parts.pipeline);
}

}  // namespace
}  // namespace qa::webrtc
