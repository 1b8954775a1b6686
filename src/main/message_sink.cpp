/*
 * Passes to_compact_json's text to the sink's send_text and returns that send's status.
 */
#include "main/message_sink.h"

namespace qa {

Status send_json(MessageSink& sink, const Json& value) {
  return sink.send_text(to_compact_json(value));
}

}  // namespace qa
