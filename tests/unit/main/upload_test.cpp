/*
 * Tests the receiving side of file uploads. open_upload_target cleans a name, picks a free one in
 * the given or default folder and creates the file. handle_file_message answers file_start and
 * file_end, and handle_file_chunk writes data, both working on one pending Upload held in an
 * optional slot. Messages pass through to_compact_json and parse_files_request as they would on
 * the channel. Tests cover name cleaning, " (n)" suffixes, symbolic links, folder lookup and
 * permissions, size parsing, too many or too few bytes, replacing a pending upload and unknown
 * messages. FullDisk mounts a small tmpfs, so it needs root.
 */
#include "main/upload.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/files_channel.h"
#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"

namespace qa {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// lstat does not follow links, so a symbolic link, even a dangling one, counts as existing.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Views the text's bytes without copying, so the span is valid only while the text's storage
// lives. String literals always qualify.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// size is a Json so tests can send values that are not integers. dir is added only when given, so
// nullopt asks for the default folder.
Json start(std::string_view name, Json size, std::optional<std::string> dir) {
  Json message{{"t", "file_start"}, {"name", name}, {"size", std::move(size)}};
  if (dir) message["dir"] = *dir;
  return message;
}

// The reply to a message as it would arrive on the channel.
Json reply_to(const Json& message, std::optional<Upload>& slot) {
  return handle_file_message(parse_files_request(to_compact_json(message)), slot);
}

const Json kEnd{{"t", "file_end"}};
const Json kReady{{"t", "file_ready"}};

Json error(std::string_view text) {
  return Json{{"error", text}, {"t", "file_error"}};
}

TEST(UploadName, CleanedAndMadeFree) {
  struct Case {
    std::string name;
    std::vector<std::string> present;
    std::string stored;  // empty: "nom de fichier invalide"
  };
  const Case cases[] = {
      {"../../x.txt", {}, "x.txt"},
      {"C:\\docs\\x.txt", {}, "x.txt"},
      {"dossier/", {}, ""},
      {"dossier\\", {}, ""},
      {"rapport?.pdf", {}, "rapport.pdf"},
      {"<a>:\"b|*.txt", {}, "ab.txt"},
      {"tab\tname\x7F\xC2\x85\xC2\x9F.txt", {}, "tabname.txt"},
      {"\xC2\xA0 notes. \xE3\x80\x80", {}, "notes"},
      {"\xE2\x80\x8Bzero", {}, "\xE2\x80\x8Bzero"},  // zero width space is not white space
      {"été à Noël.txt", {}, "été à Noël.txt"},
      {"   ", {}, ""},
      {"...", {}, ""},
      {".", {}, ""},
      {"..", {}, ""},
      {"", {}, ""},
      {"?*", {}, ""},
      {"photo.jpg", {"photo.jpg"}, "photo (2).jpg"},
      {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".profile", {".profile"}, ".profile (2)"},
      {"README", {"README"}, "README (2)"},
      {"a/b/dossier", {"dossier"}, "dossier (2)"},
  };
  for (const Case& c : cases) {
    // A new folder per case keeps one case's present files out of the next.
    TempFolder dir;
    for (const std::string& name : c.present) write_file(dir / name, "old");
    // The file exists as soon as the target opens, with 3 bytes expected and none written. The old
    // files keep their content.
    auto upload = open_upload_target(c.name, 3, dir.path());
    if (c.stored.empty()) {
      ASSERT_FALSE(upload.has_value()) << c.name;
      EXPECT_EQ(upload.error().message(), "nom de fichier invalide") << c.name;
      continue;
    }
    ASSERT_TRUE(upload.has_value()) << c.name << ": " << upload.error().message();
    EXPECT_EQ(upload->path, dir / c.stored) << c.name;
    EXPECT_EQ(upload->expected, 3u);
    EXPECT_EQ(upload->written, 0u);
    EXPECT_TRUE(exists(dir / c.stored));
    for (const std::string& name : c.present) EXPECT_EQ(read_file(dir / name), "old");
  }
}

TEST(UploadName, TooLongIsNotShortened) {
  TempFolder dir;
  // 300 bytes exceed the file system's name limit. The OS error comes back as is, with errno 36,
  // instead of a shortened name.
  auto upload = open_upload_target(std::string(300, 'n'), 0, dir.path());
  ASSERT_FALSE(upload.has_value());
  EXPECT_EQ(upload.error().message(), "File name too long (os error 36)");
}

TEST(UploadName, NeverWritesThroughALink) {
  TempFolder dir;
  TempFolder elsewhere;
  // A dangling link looks free, but the creation refuses it instead of creating its target.
  ASSERT_EQ(::symlink((elsewhere / "target").c_str(), (dir / "x.txt").c_str()), 0);
  // Creation refuses any existing entry instead of following it, so the dangling link's target is
  // never created. The refusal has its own message.
  auto dangling = open_upload_target("x.txt", 0, dir.path());
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().message(), "nom déjà pris par un lien symbolique brisé");
  EXPECT_FALSE(exists(elsewhere / "target"));

  // A link to an existing file is a taken name; the file it points to is left alone.
  write_file(elsewhere / "kept", "kept");
  ASSERT_EQ(::symlink((elsewhere / "kept").c_str(), (dir / "y.txt").c_str()), 0);
  // The link makes y.txt a taken name, so " (2)" is added and the linked file stays unchanged.
  auto linked = open_upload_target("y.txt", 0, dir.path());
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->path, dir / "y (2).txt");
  EXPECT_EQ(read_file(elsewhere / "kept"), "kept");
}

TEST(UploadFolder, NamedFolderMustExist) {
  TempFolder dir;
  write_file(dir / "file", "");
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  // A regular file, a missing folder, an empty string, a missing nested folder and a path with a
  // NUL byte all give the same error. Nothing is created, not even the missing folder.
  for (const std::string& folder : {dir / "file", dir / "missing", std::string(),
                                    dir / "missing/deeper", dir.path() + std::string("\0", 1)}) {
    auto upload = open_upload_target("x.txt", 0, folder);
    ASSERT_FALSE(upload.has_value()) << folder;
    EXPECT_EQ(upload.error().message(), "dossier de destination introuvable");
  }
  EXPECT_FALSE(exists(dir / "missing"));
  // An empty folder must not fall back to the current directory.
  EXPECT_FALSE(exists("x.txt"));

  // A link to a real folder is followed, and the file lands inside that folder.
  auto through_link = open_upload_target("x.txt", 0, dir / "link");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_TRUE(exists(dir / "real/x.txt"));
}

TEST(UploadFolder, DefaultFolderInDownloads) {
  TempFolder home, profile;
  // umask 022 makes the expected modes predictable: the folder ends up 0755 and the file 0644.
  const mode_t old_mask = ::umask(022);
  {
    test::ScopedEnv env;
    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", home.path());
    // The folder is made first, even when the name then turns out invalid.
    auto invalid = open_upload_target("...", 0, std::nullopt);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), "nom de fichier invalide");
    struct stat status {};
    ASSERT_EQ(::stat((home / "Downloads/Quorvellan Assist").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);

    auto upload = open_upload_target("a.txt", 0, std::nullopt);
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->path, home / "Downloads/Quorvellan Assist/a.txt");
    struct stat file_status {};
    ASSERT_EQ(::fstat(upload->file.get(), &file_status), 0);
    EXPECT_EQ(file_status.st_mode & 0777, 0644u);

    // USERPROFILE wins over HOME.
    env.set("USERPROFILE", profile.path() + "/");
    auto preferred = open_upload_target("a.txt", 0, std::nullopt);
    ASSERT_TRUE(preferred.has_value());
    EXPECT_EQ(preferred->path, profile / "Downloads/Quorvellan Assist/a.txt");

    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", std::nullopt);
    // With neither variable set there is no home to build on.
    auto homeless = open_upload_target("a.txt", 0, std::nullopt);
    ASSERT_FALSE(homeless.has_value());
    EXPECT_EQ(homeless.error().message(), "dossier utilisateur introuvable");

    write_file(home / "plain", "");
    env.set("HOME", home / "plain");
    // HOME names a regular file, so creating the folder under it fails with the OS's ENOTDIR
    // message, errno 20.
    auto blocked = open_upload_target("a.txt", 0, std::nullopt);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message(), "Not a directory (os error 20)");
  }
  ::umask(old_mask);
}

// A zero-byte upload ends at once: file_done carries the path, a "Fichier reçu" line goes to
// stdout, and the slot empties. The 10-byte upload arrives in three chunks, one of them empty, and
// written reaches 10 before the end is accepted.
TEST(UploadProtocol, CompleteUploads) {
  TempFolder dir;
  std::optional<Upload> slot;

  EXPECT_EQ(reply_to(start("empty.txt", 0, dir.path()), slot), kReady);
  testing::internal::CaptureStdout();
  EXPECT_EQ(reply_to(kEnd, slot), (Json{{"path", dir / "empty.txt"}, {"t", "file_done"}}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fichier reçu : " + (dir / "empty.txt") + "\n");
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(read_file(dir / "empty.txt"), "");

  EXPECT_EQ(reply_to(start("data.bin", 10, dir.path()), slot), kReady);
  for (std::string_view chunk : {"0123", "", "456789"}) {
    EXPECT_EQ(handle_file_chunk(slot, bytes_of(chunk)), std::nullopt);
  }
  EXPECT_EQ(slot->written, 10u);
  EXPECT_EQ(reply_to(kEnd, slot)["t"], "file_done");
  EXPECT_EQ(read_file(dir / "data.bin"), "0123456789");
  // A second end finds nothing pending.
  EXPECT_EQ(reply_to(kEnd, slot), error("aucun transfert en cours"));
}

// Only a JSON unsigned integer that fits in 64 bits counts. A fraction, a negative number, a
// string, 1e1 (a float even though whole), null, an array and 2^64 all become 0, so even a 1-byte
// chunk is too long. A missing size is also 0, and 2^64 − 1 is kept.
TEST(UploadProtocol, SizeIsAnUnsignedIntegerOrZero) {
  TempFolder dir;
  const Json sizes[] = {
      10.5, -3, "10", 1e1, nullptr, Json::array(), Json::parse("18446744073709551616")};
  for (const Json& size : sizes) {
    std::optional<Upload> slot;
    ASSERT_EQ(reply_to(start("s.txt", size, dir.path()), slot), kReady) << size;
    EXPECT_EQ(slot->expected, 0u) << size;
    EXPECT_EQ(handle_file_chunk(slot, bytes_of("x")), error("fichier plus long qu'annoncé"));
  }
  std::optional<Upload> slot;
  Json no_size{{"t", "file_start"}, {"name", "n.txt"}, {"dir", dir.path()}};
  ASSERT_EQ(reply_to(no_size, slot), kReady);
  EXPECT_EQ(slot->expected, 0u);
  ASSERT_EQ(reply_to(start("max.txt", Json::parse("18446744073709551615"), dir.path()), slot),
            kReady);
  EXPECT_EQ(slot->expected, UINT64_MAX);
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("abc")), std::nullopt);
}

// 3 plus 3 bytes would pass the 5 announced, so the whole second chunk is refused and none of it
// is written. The file keeps "abc" and the slot empties.
TEST(UploadProtocol, TooManyBytesEndTheUploadAndKeepWhatCame) {
  TempFolder dir;
  std::optional<Upload> slot;
  ASSERT_EQ(reply_to(start("five.txt", 5, dir.path()), slot), kReady);
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("abc")), std::nullopt);
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("def")), error("fichier plus long qu'annoncé"));
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(read_file(dir / "five.txt"), "abc");
  // What follows has nowhere to go: dropped without a reply.
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("gh")), std::nullopt);
  EXPECT_EQ(reply_to(kEnd, slot), error("aucun transfert en cours"));
  EXPECT_EQ(read_file(dir / "five.txt"), "abc");
}

// Ending with 4 of 10 bytes clears the slot and deletes the file. The second part checks that
// deletion targets the file that was opened, not whatever now has its name.
TEST(UploadProtocol, MissingBytesDeleteTheFile) {
  TempFolder dir;
  std::optional<Upload> slot;
  ASSERT_EQ(reply_to(start("short.txt", 10, dir.path()), slot), kReady);
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("1234")), std::nullopt);
  EXPECT_EQ(reply_to(kEnd, slot), error("fichier incomplet"));
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(exists(dir / "short.txt"));

  // Only our own file is deleted: one put in its place meanwhile stays.
  ASSERT_EQ(reply_to(start("moved.txt", 10, dir.path()), slot), kReady);
  ASSERT_EQ(::rename((dir / "moved.txt").c_str(), (dir / "away.txt").c_str()), 0);
  write_file(dir / "moved.txt", "someone else's");
  EXPECT_EQ(reply_to(kEnd, slot), error("fichier incomplet"));
  EXPECT_EQ(read_file(dir / "moved.txt"), "someone else's");
}

// A failed start leaves first.txt pending, so "de" still reaches it. A successful start closes
// first.txt with 5 of its 6 bytes and keeps it, unlike a short end. Later chunks go to second.txt.
TEST(UploadProtocol, NewStartReplacesOnlyWhenItSucceeds) {
  TempFolder dir;
  std::optional<Upload> slot;
  ASSERT_EQ(reply_to(start("first.txt", 6, dir.path()), slot), kReady);
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("abc")), std::nullopt);
  // A failed start leaves the first upload pending.
  EXPECT_EQ(reply_to(start("x", 1, dir / "missing"), slot),
            error("dossier de destination introuvable"));
  EXPECT_EQ(reply_to(start("", 1, dir.path()), slot), error("nom de fichier invalide"));
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("de")), std::nullopt);
  EXPECT_EQ(slot->path, dir / "first.txt");

  // A successful one closes it, leaving it partly written.
  ASSERT_EQ(reply_to(start("second.txt", 1, dir.path()), slot), kReady);
  EXPECT_EQ(read_file(dir / "first.txt"), "abcde");
  EXPECT_EQ(handle_file_chunk(slot, bytes_of("z")), std::nullopt);
  EXPECT_EQ(reply_to(kEnd, slot)["t"], "file_done");
  EXPECT_EQ(read_file(dir / "first.txt"), "abcde");
  EXPECT_EQ(read_file(dir / "second.txt"), "z");
}

TEST(UploadProtocol, UnknownMessagesLeaveTheSlotAlone) {
  TempFolder dir;
  std::optional<Upload> slot;
  ASSERT_EQ(reply_to(start("p.txt", 2, dir.path()), slot), kReady);
  // Matching is exact: upper case, a number, a known word from another channel, an object with no
  // t, or a non-object all get "message inconnu".
  const Json unknown[] = {Json{{"t", "nope"}},
                          Json{{"t", 5}},
                          Json::object(),
                          Json::array(),
                          nullptr,
                          Json{{"t", "FILE_END"}},
                          Json{{"t", "list"}},
                          Json::array({"file_end"})};
  for (const Json& message : unknown) {
    EXPECT_EQ(reply_to(message, slot), error("message inconnu")) << message;
  }
  EXPECT_TRUE(slot.has_value());
}

// Dropping the slot without a file_end keeps the partial file, unlike an end that comes short.
TEST(UploadProtocol, DroppedSlotLeavesThePartialFile) {
  TempFolder dir;
  {
    std::optional<Upload> slot;
    ASSERT_EQ(reply_to(start("kept.txt", 100, dir.path()), slot), kReady);
    EXPECT_EQ(handle_file_chunk(slot, bytes_of("partial")), std::nullopt);
  }
  EXPECT_EQ(read_file(dir / "kept.txt"), "partial");
}

// A full file system: a small tmpfs, which only root may mount.
class FullDisk : public ::testing::Test {
 protected:
  // Skips instead of failing when not root or when the mount is refused. mounted_ records success,
  // so TearDown unmounts only what was mounted.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::mount("tmpfs", mount_.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.path().c_str(), MNT_DETACH);
  }

  TempFolder mount_;
  bool mounted_ = false;
};

// A 1 MiB upload into a 64 KiB tmpfs, sent in 16,000-byte chunks until a reply comes or 1 MiB has
// gone. The reply is the OS's ENOSPC message, errno 28. The slot empties, and the file keeps a
// non-empty part smaller than what was sent.
TEST_F(FullDisk, WriteFailureRepliesAndKeepsThePartialFile) {
  std::optional<Upload> slot;
  ASSERT_EQ(reply_to(start("big.bin", 1 << 20, mount_.path()), slot), kReady);
  const std::string chunk(16'000, 'b');
  std::optional<Json> reply;
  size_t sent = 0;
  while (!reply && sent < (1u << 20)) {
    reply = handle_file_chunk(slot, bytes_of(chunk));
    sent += chunk.size();
  }
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, error("No space left on device (os error 28)"));
  EXPECT_FALSE(slot.has_value());
  struct stat status {};
  ASSERT_EQ(::stat((mount_ / "big.bin").c_str(), &status), 0);
  EXPECT_GT(status.st_size, 0);
  EXPECT_LT(static_cast<size_t>(status.st_size), sent);
}

}  // namespace
}  // namespace qa
