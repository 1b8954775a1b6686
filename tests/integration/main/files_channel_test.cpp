// The "files" channel over a real data channel: a listing of several pages, a download and an
// upload of 5 MB each, and an upload cut short by the technician.

#include "main/files_channel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "browse/list_dir.h"
#include "browse/pages.h"
#include "integration/main/channel_reading.h"
#include "support/session_rig/session_rig.h"

namespace qa::test {
namespace {

using webrtc::DataChannel;

constexpr size_t kFiveMegabytes = 5'000'000;

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

class FilesChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rig = SessionRig::create();
    ASSERT_TRUE(rig) << rig.error().long_form();
    rig_ = std::move(*rig);
    auto started = rig_->start();
    ASSERT_TRUE(started) << started.error().long_form();
    ASSERT_TRUE(wait_open(files(), 10s));
  }

  DataChannel& files() { return rig_->console().files(); }
  std::string folder(std::string_view name) {
    std::string path = rig_->folder() / name;
    ::mkdir(path.c_str(), 0700);
    return path;
  }

  std::unique_ptr<SessionRig> rig_;
};

TEST_F(FilesChannel, AFolderOfThreePagesIsListedInOrder) {
  const std::string listed = folder("beaucoup");
  // Long names, so that a few hundred entries fill three pages.
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    write_file(listed + "/" + fmt::format("{:03}-{}", i, std::string(90, 'n')), "x");
  }
  auto entries = list_dir(listed);
  ASSERT_TRUE(entries);
  ASSERT_EQ(paginate_entries(*entries, kListingPageBudget).size(), 3u)
      << "the fixture should fill exactly three pages";

  ASSERT_TRUE(files().send_text(Json{{"path", listed}, {"t", "list"}}.dump()));
  std::vector<Json> pages;
  while (pages.empty() || !pages.back().value("done", true)) {
    Json page = next_json(files(), 10s);
    ASSERT_TRUE(page.is_object()) << "page " << pages.size() << " missing";
    pages.push_back(std::move(page));
  }
  ASSERT_EQ(pages.size(), 3u);
  size_t names = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]["t"], "listing");
    EXPECT_EQ(pages[i]["first"], i == 0);
    EXPECT_EQ(pages[i]["done"], i == 2);
    EXPECT_EQ(pages[i]["path"], listed);
    EXPECT_EQ(pages[i]["parent"], rig_->folder().path());
    names += pages[i]["entries"].size();
  }
  EXPECT_EQ(names, static_cast<size_t>(kFiles));
  EXPECT_FALSE(next_message(files(), 300ms));
}

TEST_F(FilesChannel, FiveMegabytesGoEachWayByteForByte) {
  const std::string bytes = random_bytes(kFiveMegabytes, 7);
  const std::string source = rig_->folder() / "source.bin";
  write_file(source, bytes);

  ASSERT_TRUE(files().send_text(Json{{"path", source}, {"t", "download"}}.dump()));
  Json start = next_json(files(), 10s);
  EXPECT_EQ(start,
            (Json{{"name", "source.bin"}, {"size", kFiveMegabytes}, {"t", "download_start"}}));
  std::string received;
  std::vector<size_t> short_chunks;
  for (;;) {
    auto message = next_message(files(), 10s);
    ASSERT_TRUE(message) << "download stalled at " << received.size();
    if (!message->binary) {
      EXPECT_EQ(Json::parse(message->data), (Json{{"t", "download_end"}}));
      break;
    }
    ASSERT_LE(message->data.size(), kDownloadChunkSize);
    if (message->data.size() < kDownloadChunkSize) short_chunks.push_back(received.size());
    received += message->data;
  }
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_EQ(fnv1a(received), fnv1a(bytes));
  EXPECT_TRUE(received == bytes);
  // Full chunks but the last: 312 of 16,000 bytes and one of 8,000.
  EXPECT_EQ(short_chunks, std::vector<size_t>{kFiveMegabytes - 8'000});

  const std::string target = folder("recus");
  ASSERT_TRUE(files().send_text(
      Json{{"dir", target}, {"name", "envoi.bin"}, {"size", kFiveMegabytes}, {"t", "file_start"}}
          .dump()));
  EXPECT_EQ(next_json(files(), 10s), (Json{{"t", "file_ready"}}));
  for (size_t at = 0; at < bytes.size(); at += kDownloadChunkSize) {
    ASSERT_TRUE(files().send_binary(std::string_view(bytes).substr(at, kDownloadChunkSize)));
  }
  ASSERT_TRUE(files().send_text(R"({"t":"file_end"})"));
  Json done = next_json(files(), 20s);
  EXPECT_EQ(done, (Json{{"path", target + "/envoi.bin"}, {"t", "file_done"}}));
  const std::string stored = read_file(target + "/envoi.bin");
  EXPECT_EQ(stored.size(), bytes.size());
  EXPECT_EQ(fnv1a(stored), fnv1a(bytes));
  EXPECT_TRUE(stored == bytes);
  EXPECT_TRUE(rig_->lines().starting_with("err: ").empty());
}

TEST_F(FilesChannel, AnUploadCutShortLeavesItsPartOnDisk) {
  // The "control" worker's hello, still unsent when the session ends, would fail and print a
  // line of its own: this case is about the "files" worker alone.
  ASSERT_EQ(next_json(rig_->console().control(), 10s)["t"], "hello");
  const std::string target = folder("coupe");
  ASSERT_TRUE(files().send_text(
      Json{{"dir", target}, {"name", "partiel.bin"}, {"size", 100'000}, {"t", "file_start"}}
          .dump()));
  ASSERT_EQ(next_json(files(), 10s), (Json{{"t", "file_ready"}}));
  const std::string part = random_bytes(48'000, 3);
  for (size_t at = 0; at < part.size(); at += kDownloadChunkSize) {
    ASSERT_TRUE(files().send_binary(std::string_view(part).substr(at, kDownloadChunkSize)));
  }
  // A listing after the chunks proves that the worker has written them.
  ASSERT_TRUE(files().send_text(Json{{"path", target}, {"t", "list"}}.dump()));
  ASSERT_EQ(next_json(files(), 10s)["t"], "listing");

  // The console's goodbye resets its channels but leaves DTLS open, so its departure alone
  // would end the session only at the RTCP silence limit, seconds later and longer under load.
  // The user's end comes at once and cuts the upload short in the same teardown.
  rig_->drop_console();
  auto result = rig_->end(60s);
  EXPECT_TRUE(result) << result.error().long_form();
  // The channel's worker ends without a line and closes the file without deleting it; the input
  // thread is the last to let go of the platform, after every worker.
  const auto deadline = Clock::now() + 60s;
  while (rig_->platform().injectors_alive() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(rig_->platform().injectors_alive(), 0u);
  EXPECT_EQ(read_file(target + "/partiel.bin"), part);
  EXPECT_EQ(rig_->lines().starting_with("err: "), std::vector<std::string>{});
}

}  // namespace
}  // namespace qa::test
