/*
 * Turns a connection state into the lower-case word shown to people; only the unspecified state
 * gives a capitalised word.
 */
#include "webrtc/events.h"

namespace qa::webrtc {

std::string_view connection_state_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::new_:
      return "new";
    case ConnectionState::connecting:
      return "connecting";
    case ConnectionState::connected:
      return "connected";
    case ConnectionState::disconnected:
      return "disconnected";
    case ConnectionState::failed:
      return "failed";
    case ConnectionState::closed:
      return "closed";
    case ConnectionState::unspecified:
      break;
  }
  // Also reached by a byte cast outside the named states, since the switch has no default.
  return "Unspecified";
}

}  // namespace qa::webrtc
