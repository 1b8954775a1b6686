#include "support/netns/netns.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <regex>
#include <sstream>

namespace qa::test_support {

namespace {

constexpr const char* kPrefix = "qa-netns-";

// Every namespace of ours is named "qa-netns-<pid>-<serial>-<letter>": the pid tells a later run
// whether its owner is gone, the random serial keeps two pairs (or probes) of one process apart,
// and a leftover can never take a name that a later run needs.
std::string namespace_name(unsigned serial, char letter) {
  return fmt::format("{}{}-{:08x}-{}", kPrefix, ::getpid(), serial, letter);
}

Status ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_command(argv);
  if (!result) return std::unexpected(result.error());
  if (result->exit_status != 0) {
    std::string command;
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    std::string err = result->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return fail(fmt::format("{} failed ({}): {}", command, result->exit_status, err));
  }
  return {};
}

// Namespaces of ours whose test process is gone: a run that crashed or was killed before its
// destructor ran. Names of other owners, and of live processes, are left alone.
void remove_abandoned() {
  auto listed = run_command({"ip", "netns", "list"});
  if (!listed || listed->exit_status != 0) return;
  static const std::regex ours(std::string("^") + kPrefix + "([0-9]+)-[0-9a-f]{8}-[abp]$");
  std::istringstream lines(listed->out);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(0, line.find(' '));
    std::smatch match;
    if (!std::regex_match(name, match, ours)) continue;
    pid_t owner = static_cast<pid_t>(std::stol(match[1].str()));
    if (::kill(owner, 0) != 0 && errno == ESRCH) (void)ip({"netns", "delete", name});
  }
}

}  // namespace

std::optional<std::string> NetnsPair::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root (ip netns add)";
  const std::string probe = namespace_name(std::random_device()(), 'p');
  if (auto added = ip({"netns", "add", probe}); !added) {
    return fmt::format("ip netns is refused here: {}", added.error().message());
  }
  (void)ip({"netns", "delete", probe});
  return std::nullopt;
}

Result<std::unique_ptr<NetnsPair>> NetnsPair::create() {
  remove_abandoned();
  std::random_device random;
  const unsigned serial = random();
  // Each pair is alone in its namespaces, so addresses never meet; varying the /30 still keeps
  // two pairs' traces apart in a capture.
  const unsigned third = random() % 256;
  const unsigned block = (random() % 64) * 4;
  auto side = [&](char letter, unsigned host) {
    return NetnsSide{namespace_name(serial, letter), "veth0",
                     fmt::format("10.213.{}.{}", third, block + host)};
  };
  // Owned from here: a step that fails below removes whatever was already made.
  std::unique_ptr<NetnsPair> pair(new NetnsPair(side('a', 1), side('b', 2)));
  const NetnsSide* sides[] = {&pair->first_, &pair->second_};

  for (const NetnsSide* s : sides) {
    if (auto added = ip({"netns", "add", s->name}); !added) {
      return std::unexpected(added.error());
    }
  }
  // Both ends are created directly inside their namespaces: the root namespace never holds
  // them, so their fixed names cannot collide with anything there.
  if (auto linked =
          ip({"link", "add", "name", pair->first_.device, "netns", pair->first_.name, "type",
              "veth", "peer", "name", pair->second_.device, "netns", pair->second_.name});
      !linked) {
    return std::unexpected(linked.error());
  }
  for (const NetnsSide* s : sides) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-n", s->name, "addr", "add", s->address + "/30", "dev", s->device},
             {"-n", s->name, "link", "set", s->device, "up"},
             {"-n", s->name, "link", "set", "lo", "up"}}) {
      if (auto done = ip(args); !done) return std::unexpected(done.error());
    }
  }
  return pair;
}

NetnsPair::~NetnsPair() {
  remove();
}

void NetnsPair::remove() {
  // Deleting a namespace deletes its end of the veth pair, and the other end with it.
  for (const NetnsSide* s : {&first_, &second_}) (void)ip({"netns", "delete", s->name});
}

std::vector<std::string> NetnsPair::inside(const NetnsSide& side, std::vector<std::string> argv) {
  std::vector<std::string> full = {"ip", "netns", "exec", side.name};
  full.insert(full.end(), std::make_move_iterator(argv.begin()),
              std::make_move_iterator(argv.end()));
  return full;
}

Result<CommandResult> NetnsPair::run(const NetnsSide& side, const std::vector<std::string>& argv) {
  return run_command(inside(side, argv));
}

}  // namespace qa::test_support
