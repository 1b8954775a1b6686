// open_privacy_settings with a stand-in `open` first on PATH that records what it was given.

#include "ui/privacy_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"

namespace qa::ui {
namespace {

using namespace std::chrono_literals;

class PrivacySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bin_.path() + "/bin");
    env_.set("PATH", bin_.path() + "/bin:" + std::string(std::getenv("PATH")));
  }

  // The stand-in writes its arguments, its pid, where its standard output goes and whether
  // descriptor `probe_fd` is open, then waits until `release` exists, then says it is done.
  void install_stand_in(int probe_fd) {
    std::string script = bin_ / "bin/open";
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "log='" << log_ << "'\n"
        << "out=$(readlink /proc/$$/fd/1)\n"
        << "{ echo \"count=$#\"; echo \"arg=$1\"; echo \"pid=$$\";\n"
        << "  echo \"stdout=$out\";\n"
        << "  if [ -e /proc/$$/fd/" << probe_fd
        << " ]; then echo probe=open; else echo probe=closed; fi; } > \"$log.tmp\"\n"
        << "mv \"$log.tmp\" \"$log\"\n"
        << "while [ ! -e '" << release_ << "' ]; do sleep 0.01; done\n"
        << "echo done > '" << done_ << "'\n";
    ::chmod(script.c_str(), 0755);
  }

  bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(path);
  }

  test::TempFolder bin_;
  test::ScopedEnv env_;
  std::string log_ = bin_ / "log";
  std::string release_ = bin_ / "release";
  std::string done_ = bin_ / "done";
};

TEST_F(PrivacySettingsTest, TheLinkNamesThePane) {
  EXPECT_EQ(privacy_settings_link("Privacy_ScreenCapture"),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  EXPECT_EQ(privacy_settings_link("Privacy_Accessibility"),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST_F(PrivacySettingsTest, StartsOpenWithTheLinkAloneAndNeitherWaitsNorLeavesAZombie) {
  // A descriptor of the program that `open` has no business with.
  int probe = ::open(bin_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(probe, 0);
  install_stand_in(probe);

  open_privacy_settings("Privacy_Accessibility");
  // Returned while the stand-in still waits for the release: nobody waited for it.
  ASSERT_TRUE(wait_for_file(log_));
  EXPECT_FALSE(std::filesystem::exists(done_));
  std::string log = test::read_file(log_);
  ::close(probe);

  char own_stdout[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/1", own_stdout, sizeof own_stdout - 1), 0);
  EXPECT_NE(log.find("count=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("arg=x-apple.systempreferences:com.apple.preference.security?"
                     "Privacy_Accessibility\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("stdout=" + std::string(own_stdout) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("probe=closed\n"), std::string::npos) << log;

  // Once it ends, it is reaped: its process entry goes (a zombie keeps it).
  auto pid_at = log.find("pid=");
  ASSERT_NE(pid_at, std::string::npos);
  std::string pid = log.substr(pid_at + 4, log.find('\n', pid_at) - pid_at - 4);
  std::ofstream(release_) << "";
  ASSERT_TRUE(wait_for_file(done_));
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "open (pid " << pid << ") was not reaped";
}

}  // namespace
}  // namespace qa::ui
