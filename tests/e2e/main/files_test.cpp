// The "files" channel end to end: a listing that takes three pages, and a 5 MB download and
// upload that arrive byte for byte (SHA-256 of both ends).

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "e2e/main/rig_test.h"
#include "support/temp_folder/temp_folder.h"

namespace qa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// 5 MiB (5,242,880 bytes), used for the random content in both directions and as the byte count
// behind the printed rates.
constexpr size_t kFileSize = 5 * 1024 * 1024;
// The listing test's page arithmetic rests on this budget; if pages are cut at another size, the
// three-page count and the size of the first page no longer match.
constexpr size_t kPageBudget = 12000;

// The same seed always gives the same bytes, since std::mt19937 is fully specified; each byte is
// the low 8 bits of one 32-bit draw.
std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// 32 digest bytes become 64 lowercase hex characters, so the two ends can be compared as strings
// and printed on failure.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

class FilesTest : public RigTest {
 protected:
  // GTEST_SKIP and ASSERT in the base SetUp only leave that function, so rig_ may be unset; the
  // early return keeps the session from opening without a rig.
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto console = rig_->open_session();
    ASSERT_TRUE(console.has_value()) << console.error().long_form();
    console_ = std::move(*console);
  }

  Status request(const Json& body) const {
    return console_->command(
        {{"cmd", "send"}, {"channel", "files"}, {"text", to_compact_json(body)}});
  }

  // The next "files" text message from line `from` on whose "t" is one of `kinds`, decoded.
  std::optional<Json> reply(const std::vector<std::string>& kinds, size_t from,
                            std::chrono::milliseconds timeout = 10s) const {
    auto event = console_->wait_event(
        "message", timeout,
        [&](const Json& e) {
          // A message with no "binary" field counts as binary and is skipped; text that is not
          // JSON parses to a discarded value and fails is_object.
          if (e.value("channel", "") != "files" || e.value("binary", true)) return false;
          Json body = Json::parse(e.value("text", ""), nullptr, false);
          return body.is_object() &&
                 std::find(kinds.begin(), kinds.end(), body.value("t", "")) != kinds.end();
        },
        from);
    if (!event) return std::nullopt;
    return Json::parse((*event)["text"].get<std::string>());
  }

  // Reads only the events already received and never waits, so the caller must first wait for the
  // last expected message.
  std::vector<Json> replies(const std::string& kind, size_t from) const {
    std::vector<Json> found;
    for (const Json& e : console_->events("message", from)) {
      if (e.value("channel", "") != "files" || e.value("binary", true)) continue;
      Json body = Json::parse(e.value("text", ""), nullptr, false);
      if (body.is_object() && body.value("t", "") == kind) found.push_back(std::move(body));
    }
    return found;
  }

  std::unique_ptr<Console> console_;
};

TEST_F(FilesTest, ListingOfThreePages) {
  // Files of one shape cost the same on a page, so the pages can be counted in advance: two
  // full pages and half of a third.
  const std::string folder = rig_->home() / "pages";
  std::filesystem::create_directory(folder);
  const std::string sample_name = "fichier-000.txt";
  const Json sample = {{"dir", false},
                       {"modified", 1700000000},
                       {"name", sample_name},
                       {"path", folder + "/" + sample_name},
                       {"size", 0}};
  // Every entry costs its compact JSON plus one byte; for example, a cost of 150 gives per_page
  // 12000 / 150 = 80 and count 160 + 40 = 200.
  const size_t cost = to_compact_json(sample).size() + 1;
  const size_t per_page = kPageBudget / cost;
  const size_t count = 2 * per_page + per_page / 2;
  // Below 1000, {:03} keeps every name as long as the sample, so each entry costs the same and
  // name order matches index order.
  ASSERT_LT(count, 1000u);
  for (size_t i = 0; i < count; ++i) {
    std::string path = fmt::format("{}/fichier-{:03}.txt", folder, i);
    test::write_file(path, "");
    // A fixed mtime gives every entry the sample's "modified" value, and so the same cost.
    timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  size_t mark = console_->mark();
  ASSERT_TRUE(request({{"t", "list"}, {"path", folder}}));
  auto done = console_->wait_event(
      "message", 15s,
      [](const Json& e) {
        // Matches the raw text because compact JSON has no space after the colon.
        return e.value("channel", "") == "files" &&
               e.value("text", "").find("\"done\":true") != std::string::npos;
      },
      mark);
  ASSERT_TRUE(done.has_value()) << console_->process().transcript();

  EXPECT_TRUE(replies("list_error", mark).empty());
  std::vector<Json> pages = replies("listing", mark);
  ASSERT_EQ(pages.size(), 3u);
  size_t listed = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Only page 0 carries "first": true and only page 2 carries "done": true.
    EXPECT_EQ(pages[i]["first"], i == 0);
    EXPECT_EQ(pages[i]["done"], i == 2);
    EXPECT_EQ(pages[i]["path"], folder);
    EXPECT_EQ(pages[i]["parent"], rig_->home().path());
    for (const Json& entry : pages[i]["entries"]) {
      EXPECT_EQ(entry["name"], fmt::format("fichier-{:03}.txt", listed)) << entry.dump();
      EXPECT_EQ(entry["modified"], 1700000000);
      EXPECT_EQ(entry["dir"], false);
      ++listed;
    }
  }
  // Only the first page is checked against per_page; the third holds the half page left over.
  EXPECT_EQ(pages[0]["entries"].size(), per_page);
  EXPECT_EQ(listed, count);
}

TEST_F(FilesTest, FiveMegabytesDownloadedAndUploadedByteForByte) {
  // Download.
  const std::string original = random_bytes(kFileSize, 7);
  const std::string source = rig_->home() / "rapport.bin";
  test::write_file(source, original);
  const std::string received = rig_->work() / "download.bin";
  size_t mark = console_->mark();
  // Set up before the request so that every binary message on "files" lands in the file from the
  // first chunk.
  ASSERT_TRUE(
      console_->command({{"cmd", "save_binary"}, {"channel", "files"}, {"path", received}}));
  auto started = Clock::now();
  ASSERT_TRUE(request({{"t", "download"}, {"path", source}}));
  auto end = reply({"download_end", "download_error"}, mark, 60s);
  ASSERT_TRUE(end.has_value()) << "no end of the download";
  double download_ms = ms_since(started);
  EXPECT_EQ((*end)["t"], "download_end") << end->dump();
  // A zero timeout is enough: "download_start" comes before the end that was already received.
  auto start = reply({"download_start"}, mark, 0s);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ((*start)["name"], "rapport.bin");
  EXPECT_EQ((*start)["size"], kFileSize);
  EXPECT_EQ(sha256_hex(test::read_file(received)), sha256_hex(original));
  // Bytes per millisecond divided by 1000 gives MB/s; for example, 5,242,880 bytes in 1000 ms
  // prints 5.2.
  std::printf("[ measure ] 5 MiB download: %.0f ms (%.1f MB/s)\n", download_ms,
              kFileSize / download_ms / 1000.0);

  // Upload, into the default folder of received files.
  const std::string to_send = random_bytes(kFileSize, 11);
  const std::string upload_source = rig_->work() / "envoi.bin";
  test::write_file(upload_source, to_send);
  mark = console_->mark();
  // The bytes are sent only after "file_ready", so a refused name stops the test before any
  // upload.
  ASSERT_TRUE(request({{"t", "file_start"}, {"name", "envoi.bin"}, {"size", kFileSize}}));
  auto ready = reply({"file_ready", "file_error"}, mark);
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ((*ready)["t"], "file_ready") << ready->dump();
  started = Clock::now();
  // 16000-byte chunks make 327 full messages and a last one of 10,880 bytes.
  ASSERT_TRUE(console_->command(
      {{"cmd", "send"}, {"channel", "files"}, {"file", upload_source}, {"chunk", 16000}}));
  ASSERT_TRUE(request({{"t", "file_end"}}));
  // The same mark is used, so "file_error" sent at any point after "file_start" is caught.
  auto done = reply({"file_done", "file_error"}, mark, 60s);
  ASSERT_TRUE(done.has_value()) << "no end of the upload";
  double upload_ms = ms_since(started);
  const std::string stored = rig_->home() / "Downloads/Quorvellan Assist/envoi.bin";
  EXPECT_EQ(*done, Json({{"t", "file_done"}, {"path", stored}}));
  EXPECT_EQ(sha256_hex(test::read_file(stored)), sha256_hex(to_send));
  EXPECT_TRUE(agent_prints("Fichier reçu : " + stored, 0, 5s));
  std::printf("[ measure ] 5 MiB upload: %.0f ms (%.1f MB/s)\n", upload_ms,
              kFileSize / upload_ms / 1000.0);
}

}  // namespace
}  // namespace qa::e2e
