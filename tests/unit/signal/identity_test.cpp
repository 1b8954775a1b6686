/*
 * Tests the identity file. identity_path picks a folder from the environment, and load_or_create
 * reads a stored identity or makes a new random one without writing it. save writes a fixed
 * canonical JSON form into a new owner-only file that replaces the old one, and returns system
 * errors. The fixture points LOCALAPPDATA at a temporary folder, so the file operations stay
 * inside it.
 */
#include "signal/identity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"
#include "support/unprivileged/unprivileged.h"

namespace qa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = ".quorvellan-assist.json";

class IdentityFile : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("LOCALAPPDATA", folder_.string()); }

  fs::path file() const { return folder_ / kFileName; }
  // Binary mode writes the bytes exactly as given, CR LF included.
  void write(const std::string& content) const {
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string read() const { return test::read_file(file()); }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::ScopedEnv env_;
  test::TempFolder temp_;
  // folder_ must stay declared after temp_, since members initialize in declaration order and its
  // initializer reads temp_'s path.
  fs::path folder_ = temp_.path();
};

// A new identity has 32 lowercase hex digits, a four-character secret from kCodeAlphabet and no
// machine token; an ASSERT here returns only from this helper.
void expect_new_identity(const Identity& identity) {
  ASSERT_EQ(identity.machine_id.size(), 32u);
  EXPECT_EQ(identity.machine_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(identity.secret.size(), 4u);
  EXPECT_EQ(identity.secret.find_first_not_of(kCodeAlphabet), std::string::npos);
  EXPECT_EQ(identity.machine_token, "");
}

TEST_F(IdentityFile, PathFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> local, home, tmpdir;
    std::string expected;
  };
  const std::string name = kFileName;
  const std::string temp = folder_.string();
  // LOCALAPPDATA is used over HOME, and TMPDIR is used only when neither is set, with /tmp last. A
  // variable that is set but empty still wins, a trailing slash is not doubled, and bytes that are
  // not UTF-8 are kept.
  const Case cases[] = {
      {"/l/app", "/h", std::nullopt, "/l/app/" + name},
      {"/l/app/", "/h", std::nullopt, "/l/app/" + name},
      {"", "/h", std::nullopt, name},  // set but empty: relative to the working folder
      {"/d\xFF\xFE", "/h", std::nullopt, "/d\xFF\xFE/" + name},
      {std::nullopt, "/home/u/", std::nullopt, "/home/u/" + name},
      {std::nullopt, "/home/u", std::nullopt, "/home/u/" + name},
      {std::nullopt, "", std::nullopt, name},
      {std::nullopt, std::nullopt, temp, temp + "/" + name},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/" + name},
  };
  for (const auto& c : cases) {
    env_.set("LOCALAPPDATA", c.local);
    env_.set("HOME", c.home);
    env_.set("TMPDIR", c.tmpdir);
    EXPECT_EQ(identity_path(), c.expected) << c.expected;
  }
}

TEST_F(IdentityFile, WithoutAFileANewIdentityIsMadeAndNotWritten) {
  const Identity first = Identity::load_or_create();
  const Identity second = Identity::load_or_create();
  expect_new_identity(first);
  expect_new_identity(second);
  // Two calls draw different ids, and no file is written.
  EXPECT_NE(first.machine_id, second.machine_id);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(IdentityFile, LoadsWhatTheDecoderAcceptsAndSavesTheCanonicalForm) {
  // Surrounding whitespace, an extra member and any member order are accepted, and the non-ASCII
  // secret is kept as it is.
  write(
      " \t\n{\"extra\":[1,{\"x\":2}],\"machine_token\":\"tok\",\"secret\":\"S\u00e9CRET\","
      "\"machine_id\":\"abc\"}\r\n ");
  const Identity loaded = Identity::load_or_create();
  EXPECT_EQ(loaded, (Identity{"abc", "S\u00e9CRET", "tok"}));  // values used unchanged

  ASSERT_TRUE(loaded.save());
  // The saved form lists machine_id, secret, machine_token in that order, without whitespace,
  // drops the extra member and leaves é unescaped.
  EXPECT_EQ(read(), R"({"machine_id":"abc","secret":"SéCRET","machine_token":"tok"})");

  // A three-element array in the same order is also accepted.
  write(R"(["id","2345","t"])");
  EXPECT_EQ(Identity::load_or_create(), (Identity{"id", "2345", "t"}));
}

TEST_F(IdentityFile, UnusableFilesGiveANewIdentityAndStayOnDisk) {
  // Missing, duplicate, null or numeric members, trailing text, truncation, a two-element array
  // and a bare string all fall back to a new identity, and the file keeps its bytes.
  const std::string cases[] = {
      "",
      "   ",
      R"({"machine_id":"a","secret":"b"})",
      R"({"machine_id":"a","secret":"b","secret":"b","machine_token":"c"})",
      R"({"machine_id":"a","secret":null,"machine_token":"c"})",
      R"({"machine_id":"a","secret":1234,"machine_token":"c"})",
      R"({"machine_id":"a","secret":"b","machine_token":"c"}x)",
      R"({"machine_id":"a","secret":"b","machine_to)",
      R"(["a","b"])",
      "\"text\"",
  };
  for (const auto& content : cases) {
    write(content);
    expect_new_identity(Identity::load_or_create());
    EXPECT_EQ(read(), content);
  }
  fs::remove(file());
  // A folder at the file's path also yields a new identity rather than an error.
  fs::create_directory(file());
  expect_new_identity(Identity::load_or_create());
}

TEST_F(IdentityFile, SaveEscapesTextsAndEndsWithTheBrace) {
  const Identity identity{"0123456789abcdef0123456789abcdef", "A\"\\B", "l1\nl2\t\x01/é"};
  ASSERT_TRUE(identity.save());
  EXPECT_EQ(read(), R"({"machine_id":"0123456789abcdef0123456789abcdef","secret":"A\"\\B",)"
                    R"("machine_token":"l1\nl2\t\u0001/é"})");
  EXPECT_EQ(Identity::load_or_create(), identity);
}

TEST_F(IdentityFile, SaveReplacesTheFileAtomicallyWithOwnerOnlyMode) {
  write("old content");
  fs::permissions(file(), fs::perms(0644));
  // A second name of the old file shows whether it was rewritten in place or replaced.
  fs::create_hard_link(file(), folder_ / "old-link");

  // With umask 0, the 0600 mode must come from save itself; the umask is restored right after, so
  // later tests are unaffected.
  const mode_t previous = ::umask(0);
  const auto saved = Identity{"id", "2345", "token"}.save();
  ::umask(previous);
  ASSERT_TRUE(saved) << saved.error().message();

  EXPECT_EQ(read(), R"({"machine_id":"id","secret":"2345","machine_token":"token"})");
  // The link still shows the old content, so save wrote a new file and renamed it over the name
  // instead of rewriting in place; no temporary entry is left.
  EXPECT_EQ(test::read_file(folder_ / "old-link"), "old content");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(), (std::set<std::string>{kFileName, "old-link"}));
}

TEST_F(IdentityFile, FailedSavesReturnTheSystemErrorAndLeaveNothingBehind) {
  env_.set("LOCALAPPDATA", (folder_ / "missing").string());
  auto saved = Identity{"id", "2345", ""}.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(saved.error().causes().empty());
  // The missing folder is not created, and the error is the bare system message without causes.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));

  // A folder where the file should be: the rename fails and the temporary is removed.
  env_.set("LOCALAPPDATA", folder_.string());
  fs::create_directory(file());
  saved = Identity{"id", "2345", ""}.save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().ends_with("(os error 21)")) << saved.error().message();
  // Only the folder in the way remains, so the temporary written beside it was removed.
  EXPECT_EQ(entries(), std::set<std::string>{kFileName});

  // A folder without write permission, as a user meets it (root writes anywhere).
  fs::remove(file());
  // The folder is read-only during the unprivileged run and made writable again before returning,
  // so the temporary folder can still be removed; the error codes keep the permission changes from
  // throwing.
  auto seen = test::run_unprivileged(folder_.string(), [&]() -> std::string {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms(0500), ignored);
    auto refused = Identity{"id", "2345", ""}.save();
    fs::permissions(folder_, fs::perms(0700), ignored);
    return fmt::format("{}, {} entries", refused ? "saved" : refused.error().message(),
                       entries().size());
  });
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(*seen, "Permission denied (os error 13), 0 entries");
}

TEST(RandomCode, LengthAlphabetAndNoModuloBias) {
  EXPECT_EQ(random_code(0), "");
  // Large enough that mapping bytes with a plain modulo (first 8 characters 9/8 as likely) is
  // far outside the bound, while a uniform draw exceeds it with probability below 1e-9.
  const size_t n = 124'000;
  const std::string code = random_code(n);
  ASSERT_EQ(code.size(), n);
  std::map<char, size_t> counts;
  for (char c : code) ++counts[c];
  // Every alphabet character occurs at least once, and the next check shows that nothing outside
  // the alphabet appears.
  ASSERT_EQ(counts.size(), kCodeAlphabet.size());
  for (const auto& [c, count] : counts) EXPECT_NE(kCodeAlphabet.find(c), std::string_view::npos);
  const double expected = static_cast<double>(n) / kCodeAlphabet.size();
  double chi_square = 0;
  for (const auto& [c, count] : counts) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  EXPECT_LT(chi_square, 100.0);
}

}  // namespace
}  // namespace qa
