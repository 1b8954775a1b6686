/*
 * Tests how the program names the computer and the user, and how it builds its hello and
 * screen_changed messages. The fixture clears the naming variables and sets PATH to a temporary
 * folder alone. It also gives a fake platform two displays, with the secondary listed first.
 * Computer-name tests write a shell script named hostname into that folder to control the command
 * step. Message tests compare compact JSON text against strings whose keys are in alphabetical
 * order. A failure injected into the fake's display listing checks that the error comes back
 * unchanged and the selection is kept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/control_channel.h"
#include "main/machine_names.h"
#include "support/fake_platform/fake_platform.h"
#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"

namespace qa {
namespace {

namespace fs = std::filesystem;
using platform::Display;
using test_support::FakeOp;
using test_support::FakePlatform;

// Saves and restores the variables these tests change, and gives each test a folder in which a
// scripted `hostname` can be put first on the search path.
class HelloTest : public ::testing::Test {
 protected:
  // Clearing through env_ instead of unsetenv lets it put the old values back. With PATH holding
  // only dir_, no system hostname can answer, so the command step runs only when a test writes a
  // script.
  void SetUp() override {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME", "USERNAME", "USER"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("PATH", dir_.string());
    // The messages later list Principal as index 0 and Côté as index 1, so the first field of
    // Display is not the index sent out.
    fake_.set_displays({Display{11, {1920, 0, 1280, 1024}, false, "Côté"},
                        Display{10, {0, 0, 1920, 1080}, true, "Principal"}});
  }

  // A `hostname` on the search path running this shell script body.
  void script_hostname(const std::string& body) {
    fs::path path = dir_ / "hostname";
    // The temporary ofstream is flushed and closed at the end of this statement, before chmod
    // makes the file executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // Declared before folder_ and dir_, so it is destroyed after them and restores PATH last.
  test::ScopedEnv env_;
  test::TempFolder folder_;
  // Members initialise in declaration order, so folder_ already exists when dir_ reads its path.
  fs::path dir_ = folder_.path();
  FakePlatform fake_;
};

// Order of precedence: COMPUTERNAME, then HOSTNAME, then hostname's stdout trimmed, then the
// fallback "Ordinateur". Failures count as results: an empty variable, output that is blank, or a
// command exiting 3 with no output all give "". Only missing output or output that is not UTF-8
// reaches the fallback.
TEST_F(HelloTest, ComputerNameRules) {
  struct Case {
    const char* what;
    std::optional<std::string> computername, hostname_var;
    std::optional<std::string> script;  // none: no `hostname` on the path
    std::string expected;
  };
  std::vector<Case> cases = {
      {"COMPUTERNAME wins", "PC-1", "other", "echo cmd", "PC-1"},
      {"empty COMPUTERNAME is used", "", "other", "echo cmd", ""},
      {"HOSTNAME next", std::nullopt, "box", "echo cmd", "box"},
      {"invalid UTF-8 counts as unset", "\xff", "\xfe", "echo cmd", "cmd"},
      {"command output trimmed", std::nullopt, std::nullopt, "printf ' \\t atelier-3 \\n'",
       "atelier-3"},
      {"Unicode white space trimmed", std::nullopt, std::nullopt,
       "printf '\\343\\200\\200poste\\302\\240\\n'", "poste"},
      {"only white space", std::nullopt, std::nullopt, "printf '  \\n'", ""},
      {"failure without output", std::nullopt, std::nullopt, "exit 3", ""},
      {"stderr is not looked at", std::nullopt, std::nullopt, "echo oops >&2; echo ok", "ok"},
      {"output not UTF-8", std::nullopt, std::nullopt, "printf 'a\\377'", "Ordinateur"},
      {"no command", std::nullopt, std::nullopt, std::nullopt, "Ordinateur"},
  };
  for (const auto& c : cases) {
    // Each case must start with no command unless it writes its own, so the previous case's script
    // is removed first.
    fs::remove(dir_ / "hostname");
    if (c.script) script_hostname(*c.script);
    // The fixture cleared the variables only once, so each case sets or unsets both explicitly.
    c.computername ? (void)::setenv("COMPUTERNAME", c.computername->c_str(), 1)
                   : (void)::unsetenv("COMPUTERNAME");
    c.hostname_var ? (void)::setenv("HOSTNAME", c.hostname_var->c_str(), 1)
                   : (void)::unsetenv("HOSTNAME");
    EXPECT_EQ(computer_name(), c.expected) << c.what;
  }
}

TEST_F(HelloTest, CommandNotRunWhenAVariableGivesTheName) {
  // The script would create the file "ran" before printing. An empty COMPUTERNAME already gives
  // the name, so the script must not run at all.
  script_hostname(": > \"" + (dir_ / "ran").string() + "\"; echo x");
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(computer_name(), "");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

// USERNAME is checked before USER. A USERNAME that is not valid UTF-8 counts as unset, so USER
// still answers. An empty USERNAME is still an answer and hides USER.
TEST_F(HelloTest, UserNameRules) {
  EXPECT_EQ(user_name(), "");
  ::setenv("USER", "marie", 1);
  EXPECT_EQ(user_name(), "marie");
  ::setenv("USERNAME", "\xc3", 1);  // not UTF-8: unset
  EXPECT_EQ(user_name(), "marie");
  ::setenv("USERNAME", "", 1);
  EXPECT_EQ(user_name(), "");
}

TEST_F(HelloTest, HelloCarriesMachineScreensAndSelection) {
  ::setenv("COMPUTERNAME", "PC-Marie", 1);
  ::setenv("USER", "marie", 1);
  fake_.set_os_name("linux");
  // ScreenInfo fields go index, name, width, height, x, y, primary, matching the Côté entry in the
  // expected JSON.
  ScreenState state = ScreenState::starting_with(ScreenInfo{1, "Côté", 1280, 1024, 1920, 0, false});
  // The third argument goes out unchanged as machine_id.
  auto hello = hello_message(fake_, state, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(hello);
  EXPECT_EQ(
      to_compact_json(*hello),
      R"({"active_screen":1,"hostname":"PC-Marie","machine_id":"0123456789abcdef0123456789abcdef",)"
      R"("os":"linux","screens":[{"height":1080,"index":0,"name":"Principal","primary":true,)"
      R"("width":1920,"x":0,"y":0},{"height":1024,"index":1,"name":"Côté","primary":false,)"
      R"("width":1280,"x":1920,"y":0}],"t":"hello","user":"marie"})");
}

// Index 2 does not exist among the two screens. The reply is a success holding no message, and the
// selection and zone stay on screen 0.
TEST_F(HelloTest, ScreenSelection) {
  ::setenv("COMPUTERNAME", "", 1);
  ScreenState state =
      ScreenState::starting_with(ScreenInfo{0, "Principal", 1920, 1080, 0, 0, true});

  auto none = apply_screen_selection(fake_, state, 2);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(state.selected_index(), 0u);
  // Zone reads x, y, width, height. Selecting Côté gives 1920, 0, 1280, 1024.
  EXPECT_EQ(state.zone->load(), (Zone{0, 0, 1920, 1080}));

  const std::string changed =
      R"({"index":1,"screens":[{"height":1080,"index":0,"name":"Principal","primary":true,)"
      R"("width":1920,"x":0,"y":0},{"height":1024,"index":1,"name":"Côté","primary":false,)"
      R"("width":1280,"x":1920,"y":0}],"t":"screen_changed"})";
  for (int again = 0; again < 2; ++again) {  // the same index twice is answered twice
    auto reply = apply_screen_selection(fake_, state, 1);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(to_compact_json(**reply), changed);
    EXPECT_EQ(state.selected_index(), 1u);
    EXPECT_EQ(state.zone->load(), (Zone{1920, 0, 1280, 1024}));
  }
  // A later hello reports the selection made by the screen_changed step.
  auto hello = hello_message(fake_, state, "id");
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["active_screen"], 1);
}

// When the fake fails to list displays, both calls return its error message as is. The selection
// stays at 0 and the zone stays 1920 by 1080.
TEST_F(HelloTest, ListingFailuresLeaveTheSelectionAlone) {
  ::setenv("COMPUTERNAME", "", 1);
  ScreenState state =
      ScreenState::starting_with(ScreenInfo{0, "Principal", 1920, 1080, 0, 0, true});
  fake_.inject_failure(FakeOp::active_displays, "RandR gone");
  auto hello = hello_message(fake_, state, "id");
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().message(), "RandR gone");
  auto reply = apply_screen_selection(fake_, state, 1);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "RandR gone");
  EXPECT_EQ(state.selected_index(), 0u);
  EXPECT_EQ(state.zone->load(), (Zone{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace qa
