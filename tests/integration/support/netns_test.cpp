// The network-namespace fixture: two namespaces that reach each other over the veth pair and
// nothing else, and that leave nothing behind, not even after a crashed run.

#include "support/netns/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "core/unique_fd.h"

namespace qa::test_support {
namespace {

bool namespace_listed(const std::string& name) {
  auto listed = run_command({"ip", "netns", "list"});
  return listed && listed->out.find(name) != std::string::npos;
}

// Runs `body` on a thread of its own that has entered the namespace: only that thread's
// sockets are made there.
template <class F>
auto inside_namespace(const std::string& name, F body) -> decltype(body()) {
  std::packaged_task<decltype(body())()> task([&]() -> decltype(body()) {
    UniqueFd ns(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) return {};
    return body();
  });
  auto result = task.get_future();
  std::thread(std::move(task)).join();
  return result.get();
}

sockaddr_in address_of(const std::string& text, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
  return address;
}

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = NetnsPair::unavailable()) GTEST_SKIP() << *reason;
  }
};

TEST_F(NetnsTest, SidesReachEachOtherOverTheVethPairOnly) {
  auto pair = NetnsPair::create();
  ASSERT_TRUE(pair.has_value()) << pair.error().message();
  const NetnsSide& a = (*pair)->first();
  const NetnsSide& b = (*pair)->second();
  EXPECT_NE(a.name, b.name);

  // A listener on the first side's address, a connection from the second side.
  UniqueFd listener = inside_namespace(a.name, [&] {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = address_of(a.address, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0) {
      return UniqueFd();
    }
    return fd;
  });
  ASSERT_TRUE(listener) << "cannot listen on " << a.address;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  const uint16_t port = ntohs(bound.sin_port);

  auto connect_from = [&](const NetnsSide& side, const std::string& to) {
    return inside_namespace(side.name, [&] {
      UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address = address_of(to, port);
      return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    });
  };
  EXPECT_TRUE(connect_from(b, a.address));
  // The second side's loopback is its own.
  EXPECT_FALSE(connect_from(b, "127.0.0.1"));

  // Loopback is up inside: `ip` sees it and the veth end with the side's address.
  auto shown = NetnsPair::run(b, {"ip", "-o", "addr", "show"});
  ASSERT_TRUE(shown.has_value());
  EXPECT_NE(shown->out.find("lo    inet 127.0.0.1"), std::string::npos) << shown->out;
  EXPECT_NE(shown->out.find(b.device + "    inet " + b.address + "/30"), std::string::npos)
      << shown->out;
  auto route = NetnsPair::run(b, {"ip", "route", "get", "192.0.2.1"});
  ASSERT_TRUE(route.has_value());
  EXPECT_NE(route->exit_status, 0) << "a route leaves the pair: " << route->out;
}

TEST_F(NetnsTest, DestructionRemovesBothNamespaces) {
  std::string a, b;
  {
    auto pair = NetnsPair::create();
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    a = (*pair)->first().name;
    b = (*pair)->second().name;
    EXPECT_TRUE(namespace_listed(a));
    EXPECT_TRUE(namespace_listed(b));
  }
  EXPECT_FALSE(namespace_listed(a));
  EXPECT_FALSE(namespace_listed(b));
}

// A namespace that the test makes itself, deleted on every way out of the test: a leftover would
// make this test's `ip netns add` fail in every later run.
class ScopedNamespace {
 public:
  explicit ScopedNamespace(std::string name) : name_(std::move(name)) {}
  ~ScopedNamespace() { (void)run_command({"ip", "netns", "delete", name_}); }
  ScopedNamespace(const ScopedNamespace&) = delete;
  ScopedNamespace& operator=(const ScopedNamespace&) = delete;

  const std::string& name() const { return name_; }
  Result<CommandResult> add() const { return run_command({"ip", "netns", "add", name_}); }

 private:
  std::string name_;
};

TEST_F(NetnsTest, NamespacesOfADeadRunAreRemovedByTheNext) {
  // Random parts keep two runs on one machine, and a leftover of a killed run, out of each
  // other's way. The owner's pid is above the kernel's largest: a process that cannot be alive.
  const std::string serial = fmt::format("{:08x}", std::random_device()());
  const ScopedNamespace abandoned("qa-netns-99999999-" + serial + "-a");
  const ScopedNamespace foreign(fmt::format("qa-other-{}-{}-a", ::getpid(), serial));
  for (const ScopedNamespace* ns : {&abandoned, &foreign}) {
    auto added = ns->add();
    ASSERT_TRUE(added.has_value()) << added.error().message();
    ASSERT_EQ(added->exit_status, 0) << added->err;
  }
  auto pair = NetnsPair::create();
  ASSERT_TRUE(pair.has_value()) << pair.error().message();
  EXPECT_FALSE(namespace_listed(abandoned.name()));
  EXPECT_TRUE(namespace_listed(foreign.name()));
}

}  // namespace
}  // namespace qa::test_support
