#pragma once

// Two network namespaces joined by a veth pair, for tests that need two machines: each side has
// its loopback up and one address of a private /30 on its end of the pair, and no other route,
// so whatever runs inside can reach only the other side and itself. Names carry the test's pid
// and a counter, so parallel runs never collide; destroying the pair removes both namespaces
// (and with them the veth pair), and a later pair removes what a crashed run left behind.
// Needs root; unavailable() says why a machine cannot have one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/child_process/child_process.h"

namespace qa::test_support {

struct NetnsSide {
  std::string name;     // the namespace, for `ip netns exec`
  std::string device;   // its end of the veth pair
  std::string address;  // its address on that end, without the prefix length
};

class NetnsPair {
 public:
  // Why network namespaces cannot be made here (not root, `ip netns` refused), or nullopt.
  static std::optional<std::string> unavailable();
  static Result<std::unique_ptr<NetnsPair>> create();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const NetnsSide& first() const { return first_; }
  const NetnsSide& second() const { return second_; }

  // The argument vector that runs `argv` inside the side's namespace: `ip netns exec NAME argv…`.
  // `ip` replaces itself with the program, so the pid of the started process is the program's.
  static std::vector<std::string> inside(const NetnsSide& side, std::vector<std::string> argv);
  // Runs a program inside the side's namespace to its end.
  static Result<CommandResult> run(const NetnsSide& side, const std::vector<std::string>& argv);

 private:
  NetnsPair(NetnsSide first, NetnsSide second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void remove();

  NetnsSide first_;
  NetnsSide second_;
};

}  // namespace qa::test_support
