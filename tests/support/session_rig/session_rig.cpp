/*
 * Builds a rig that runs one agent session at a time against a test console. create() points the
 * environment at a temporary folder and only then loads the identity. It then registers at an
 * in-process rendezvous service and sets up a two-display fake platform. begin() starts
 * run_session on an agent thread whose result arrives through a promise. connect() polls the
 * service for the agent's posted answer and applies it to the console. wait_result() caches that
 * result, and end() repeats the end request until it appears.
 */
#include "support/session_rig/session_rig.h"

namespace qa::test {

// y and frame are ignored. For example, x 700 gives the side colour, x 100 gives left, and x 320
// to 639 gives right.
test_support::Rgb rig_pattern(int32_t x, int32_t /*y*/, uint64_t /*frame*/) {
  if (x >= static_cast<int32_t>(kSideBounds.x)) return kSideColour;
  return x < static_cast<int32_t>(kMainBounds.width / 2) ? kLeftColour : kRightColour;
}

Result<std::unique_ptr<SessionRig>> SessionRig::create() {
  std::unique_ptr<SessionRig> rig(new SessionRig());
  // The environment must be set before Identity::load_or_create so that the identity lives in the
  // temporary folder.
  rig->env_.set("LOCALAPPDATA", rig->folder_.path());
  rig->env_.set("HOME", rig->folder_.path());
  rig->env_.set("USERPROFILE", std::nullopt);
  rig->env_.set("COMPUTERNAME", "poste-essai");
  rig->env_.set("USERNAME", "marie");

  auto service = RendezvousService::start();
  if (!service) return std::unexpected(service.error());
  rig->service_ = std::move(*service);
  rig->identity_ = Identity::load_or_create();
  auto signal = Signal::register_machine(rig->service_->url(), rig->identity_);
  if (!signal) return std::unexpected(signal.error());
  rig->signal_.emplace(std::move(*signal));
  // Derived the way the technician derives it, so connect() can verify the agent's answer
  // independently.
  rig->technician_key_ = derive_session_key(rig->identity_.secret, rig->signal_->session());

  rig->platform_ = std::make_shared<test_support::FakePlatform>();
  rig->platform_->set_displays({platform::Display{21, kMainBounds, true, "Principal"},
                                platform::Display{22, kSideBounds, false, "Côté"}});
  rig->platform_->set_pattern(rig_pattern);
  rig->lines_ = std::make_shared<LineRecorder>();

  rig->settings_.platform = rig->platform_;
  rig->settings_.peer.stun_url = std::nullopt;
  rig->settings_.peer.allow_loopback = true;
  rig->settings_.console = rig->lines_;
  return rig;
}

SessionRig::~SessionRig() {
  // end() may time out, yet the join still waits for the agent thread, since a joinable thread
  // must not be destroyed.
  if (agent_.joinable()) {
    (void)end();
    join_agent();
  }
}

Status SessionRig::begin(const console::ConsoleOptions& options) {
  if (agent_.joinable()) return fail("a session is still running");
  // The previous console is dropped before the new one is created.
  console_.reset();
  auto console = console::TestConsole::create(options);
  if (!console) return std::unexpected(console.error());
  console_ = std::move(*console);
  auto offer = console_->create_offer();
  if (!offer) return std::unexpected(offer.error());

  // The service keeps sent bodies from every earlier session, so connect() looks only at the first
  // body past this count.
  answers_before_ = service_->sent(signal_->session()).size();
  finished_.reset();
  std::promise<Status> result;
  result_ = result.get_future();
  // The promise moves into the thread; result_ is its only reader, through wait_result.
  agent_ = std::thread([this, offer = std::move(*offer), result = std::move(result)]() mutable {
    result.set_value(run_session(settings_, std::move(offer), *signal_, identity_, shared_));
  });
  return {};
}

Result<std::string> SessionRig::connect(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> sent;
  // Each pass waits up to 20 ms on the session's result, so a session that ends early stops the
  // wait instead of running to the deadline.
  while ((sent = service_->sent(signal_->session())).size() <= answers_before_) {
    if (std::chrono::steady_clock::now() > deadline) return fail("no answer posted in time");
    if (auto ended = wait_result(20ms)) {
      // A failed session passes on its own error with context; a successful one still fails here
      // because no answer came.
      if (!*ended)
        return std::unexpected(ended->error().context("session ended before its answer"));
      return fail("session ended before its answer");
    }
  }
  const std::string body = sent[answers_before_];
  auto sdp = open_envelope(technician_key_, "answer", body);
  if (!sdp) return fail("the answer's tag does not verify");
  answer_applied_at_ = std::chrono::steady_clock::now();
  if (auto applied = console_->apply_answer(*sdp); !applied)
    return std::unexpected(applied.error());
  if (!console_->wait_connected(10s)) return fail("the console did not connect");
  return body;
}

Status SessionRig::start(const console::ConsoleOptions& options) {
  if (auto begun = begin(options); !begun) return begun;
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  return {};
}

std::optional<Status> SessionRig::wait_result(std::chrono::milliseconds limit) {
  // finished_ caches the result because a future can be read only once; later calls return the
  // cached value.
  if (!finished_ && result_.valid() && result_.wait_for(limit) == std::future_status::ready) {
    finished_ = result_.get();
    join_agent();
  }
  return finished_;
}

Status SessionRig::end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A raise made before the session loop runs is dropped: repeat it until the session ends.
  for (;;) {
    // Raised again on every pass, since a raise made before the loop starts is lost.
    shared_.raise_end_session();
    if (auto result = wait_result(50ms)) return *result;
    if (std::chrono::steady_clock::now() > deadline) return fail("the session did not end");
  }
}

void SessionRig::join_agent() {
  if (agent_.joinable()) agent_.join();
}

}  // namespace qa::test
