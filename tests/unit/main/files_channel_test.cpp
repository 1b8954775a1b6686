/*
 * Drives serve_files_request with compact JSON requests and checks, through RecordingSink, the
 * messages that would go out on a files channel. A "list" request becomes pages of "listing"
 * messages, or a "list_error" whose echoed path is cut to fit one message. A "download" request
 * sends "download_start", binary chunks of 16,000 bytes read to the real end of the file, then
 * "download_end". Any other payload goes to the upload protocol, whose pending transfer lives in
 * the std::optional<Upload> the caller keeps between calls. read_download_chunk waits only until
 * data, end of file or the end of the channel. A send that fails stops the request at once and is
 * returned as its error.
 */
#include "main/files_channel.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <thread>

#include "browse/list_dir.h"
#include "core/unique_fd.h"
#include "support/recording_sink/recording_sink.h"
#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"
#include "support/unprivileged/unprivileged.h"
#include "webrtc/data_channel.h"

namespace qa {
namespace {

using test::RecordingSink;
using test::TempFolder;
using test::write_file;

// Error text for a download of anything but a plain file: a folder, /dev/null or a named pipe.
constexpr std::string_view kNotAFile = "seuls les fichiers peuvent être récupérés";

// Sends the message as compact JSON text, as a channel would carry it; the overload below gives a
// fresh empty upload slot.
Status request(RecordingSink& sink, const Json& message, std::optional<Upload>& upload) {
  return serve_files_request(sink, to_compact_json(message), upload);
}

Status request(RecordingSink& sink, const Json& message) {
  std::optional<Upload> upload;
  return request(sink, message, upload);
}

// Views the text's bytes in place, without copying, as a binary chunk.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// patterned(28) is "abcdefghijklmnopqrstuvwxyzab"; the repeating letters make a lost, doubled or
// reordered chunk show in a content comparison.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// With HOME and USERPROFILE both unset, the starting places are only "/", with an empty path and a
// null parent.
TEST(FilesListing, StartingPlacesWhateverTheEmptyPathLooksLike) {
  test::ScopedEnv env;
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  RecordingSink sink;
  ASSERT_TRUE(request(sink, Json{{"t", "list"}}));
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].text,
            R"({"done":true,"entries":[{"dir":true,"modified":0,"name":"/","path":"/","size":0}],)"
            R"("first":true,"parent":null,"path":"","t":"listing"})");

  env.set("HOME", "/home/me");
  // With HOME set, a null, a number, an empty string or an array as path all give the same two
  // starting places, home first.
  for (const Json& path : {Json(nullptr), Json(7), Json(""), Json::array()}) {
    RecordingSink each;
    ASSERT_TRUE(request(each, Json{{"t", "list"}, {"path", path}}));
    ASSERT_EQ(each.sent.size(), 1u) << path;
    const Json reply = each.sent[0].json();
    EXPECT_EQ(reply["path"], "");
    EXPECT_EQ(reply["parent"], nullptr);
    EXPECT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["name"], "Dossier personnel");
  }
}

TEST(FilesListing, PagesRepeatPathAndParent) {
  TempFolder dir;
  // Names of 200 bytes make entries of about 500 bytes: 60 of them need three pages.
  for (int i = 0; i < 60; ++i)
    write_file(dir / (std::to_string(100 + i) + std::string(197, 'n')), "");
  const std::string path = dir.path() + "/";
  RecordingSink sink;
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", path}}));

  // Sixty entries of about 500 bytes over the page budget give exactly three pages.
  ASSERT_EQ(sink.sent.size(), 3u);
  Json all = Json::array();
  for (size_t i = 0; i < sink.sent.size(); ++i) {
    const Json page = sink.sent[i].json();
    EXPECT_EQ(page["t"], "listing");
    // Only the first page says first and only the last says done.
    EXPECT_EQ(page["first"], i == 0);
    EXPECT_EQ(page["done"], i == 2);
    EXPECT_EQ(page["path"], path);
    // The parent is the folder containing dir, found from dir's path without its trailing slash.
    EXPECT_EQ(page["parent"], dir.path().substr(0, dir.path().rfind('/')));
    EXPECT_LE(to_compact_json(page["entries"]).size(), kListingPageBudget + 1);
    for (const Json& entry : page["entries"]) all.push_back(entry);
  }
  Json expected = Json::array();
  const auto listing = list_dir(path);
  ASSERT_TRUE(listing.has_value());
  for (const BrowseEntry& entry : *listing) expected.push_back(entry.to_json());
  // The pages together hold every entry of list_dir, in the same order.
  EXPECT_EQ(all, expected);
}

TEST(FilesListing, EmptyFolderAndErrors) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
  write_file(dir / "plain", "");

  RecordingSink sink;
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", dir / "empty"}}));
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", dir / "plain"}}));
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", "/"}}));
  const std::vector<Json> replies = sink.texts();
  ASSERT_EQ(replies.size(), 3u);
  // An empty folder still gives one page, both first and done, with an empty entry list.
  EXPECT_EQ(replies[0], (Json{{"done", true},
                              {"entries", Json::array()},
                              {"first", true},
                              {"parent", dir.path()},
                              {"path", dir / "empty"},
                              {"t", "listing"}}));
  // A plain file is refused with the operating system's own message and number.
  EXPECT_EQ(replies[1], (Json{{"error", "Not a directory (os error 20)"},
                              {"path", dir / "plain"},
                              {"t", "list_error"}}));
  // "/" has no parent, hence null.
  EXPECT_EQ(replies[2]["parent"], nullptr);
  EXPECT_FALSE(replies[2]["entries"].empty());
}

TEST(FilesListing, AnErrorForAPathTooLongToEchoStillFitsOneMessage) {
  // Two-byte characters after one ASCII byte: a cut in the middle of a character is possible.
  std::string path = "/";
  while (path.size() < 65'500) path += "é";
  RecordingSink sink;
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", path}}));
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_LE(sink.sent[0].text.size(), webrtc::kMaxMessageSize);
  // The echo is cut as close to the limit as a whole character allows, within 8 bytes of it.
  EXPECT_GT(sink.sent[0].text.size(), webrtc::kMaxMessageSize - 8);
  const Json reply = sink.sent[0].json();
  EXPECT_EQ(reply["t"], "list_error");
  EXPECT_EQ(reply["error"], "File name too long (os error 36)");
  const std::string echoed = reply["path"];
  EXPECT_TRUE(path.starts_with(echoed));
  // "/" plus two-byte characters keeps every whole-character prefix at an odd length, so an even
  // one means a cut inside "é".
  EXPECT_EQ(echoed.size() % 2, 1u) << "cut inside a character";

  // Control characters take six bytes each once escaped; the cut accounts for that.
  RecordingSink escaped;
  ASSERT_TRUE(request(escaped, Json{{"t", "list"}, {"path", std::string(20'000, '\x01')}}));
  ASSERT_EQ(escaped.sent.size(), 1u);
  EXPECT_LE(escaped.sent[0].text.size(), webrtc::kMaxMessageSize);
  EXPECT_EQ(escaped.sent[0].json()["error"], "File name too long (os error 36)");
}

TEST(FilesDispatch, AnythingElseGoesToTheUploadProtocol) {
  const Json unknown{{"error", "message inconnu"}, {"t", "file_error"}};
  // Deep nesting must neither crash the reader nor be taken for a request.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // 100,000 levels of nesting and a non-UTF-8 byte in the tag are both handed to the upload
  // protocol, which answers "message inconnu"; the call itself still succeeds.
  for (std::string_view payload :
       {std::string_view(deep), std::string_view("{\"t\":\"list\xFF\"}")}) {
    RecordingSink sink;
    std::optional<Upload> upload;
    ASSERT_TRUE(serve_files_request(sink, payload, upload));
    ASSERT_EQ(sink.texts(), std::vector<Json>{unknown});
  }
  // The tag must be exactly "list" or another known one in an object: a changed case, a
  // non-object, a null or missing tag, an empty or cut-off payload and a bare string all fall
  // through.
  for (std::string_view payload :
       {R"({"t":"LIST"})", R"({"t":"List","path":"/"})", "not json", "[\"list\"]", R"({"t":null})",
        "", R"({"path":"/"})", "{\"t\":\"list\"", "\"list\""}) {
    RecordingSink sink;
    std::optional<Upload> upload;
    ASSERT_TRUE(serve_files_request(sink, payload, upload));
    ASSERT_EQ(sink.sent.size(), 1u) << payload;
    EXPECT_EQ(sink.sent[0].json(), unknown) << payload;
  }
}

TEST(FilesDispatch, RepeatedMemberCountsByItsLastValue) {
  test::ScopedEnv env;
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  RecordingSink sink;
  std::optional<Upload> upload;
  // The later "t" and "path" replace the earlier ones, so a listing of the starting places comes
  // back instead of a download.
  ASSERT_TRUE(serve_files_request(
      sink, R"({"t":"download","path":"/nowhere","t":"list","path":""})", upload));
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].json()["t"], "listing");
  EXPECT_EQ(sink.sent[0].json()["path"], "");
}

TEST(FilesDispatch, UploadOverTheChannelAlongsideOtherRequests) {
  TempFolder dir;
  RecordingSink sink;
  std::optional<Upload> upload;
  ASSERT_TRUE(
      request(sink, Json{{"t", "file_start"}, {"name", "up.txt"}, {"size", 6}, {"dir", dir.path()}},
              upload));
  // Three of the six declared bytes arrive before the other requests.
  ASSERT_TRUE(serve_file_chunk(sink, bytes_of("abc"), upload));
  // A listing or a download in the middle leaves the pending upload alone.
  ASSERT_TRUE(request(sink, Json{{"t", "list"}, {"path", dir.path()}}, upload));
  ASSERT_TRUE(request(sink, Json{{"t", "download"}, {"path", dir / "up.txt"}}, upload));
  ASSERT_TRUE(serve_file_chunk(sink, bytes_of("def"), upload));
  // With all six bytes in, file_end gives file_done and up.txt holds "abcdef".
  ASSERT_TRUE(request(sink, Json{{"t", "file_end"}}, upload));
  // Too many bytes: the error reply goes out on the channel.
  ASSERT_TRUE(
      request(sink, Json{{"t", "file_start"}, {"name", "up.txt"}, {"size", 1}, {"dir", dir.path()}},
              upload));
  // The same name is taken again, so this upload writes "up (2).txt"; "xy" is past the one
  // declared byte and gets file_error, leaving that file empty.
  ASSERT_TRUE(serve_file_chunk(sink, bytes_of("xy"), upload));
  // After the error no further reply comes: the kinds below end with one file_error.
  ASSERT_TRUE(serve_file_chunk(sink, bytes_of("dropped"), upload));

  std::vector<std::string> kinds;
  for (const Json& reply : sink.texts()) kinds.push_back(reply["t"]);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"file_ready", "listing", "download_start", "download_end",
                                      "file_done", "file_ready", "file_error"}));
  EXPECT_EQ(sink.texts().back()["error"], "fichier plus long qu'annoncé");
  EXPECT_EQ(test::read_file(dir / "up.txt"), "abcdef");
  EXPECT_EQ(test::read_file(dir / "up (2).txt"), "");
}

// The first text message goes to start and the last later one to last; binary messages give chunk
// sizes and contents.
struct Received {
  Json start;
  std::vector<size_t> chunks;
  std::string contents;
  Json last;
};

// Reads every message in the sink, so it must be given a sink used for nothing else.
Received download(RecordingSink& sink, const std::string& path) {
  EXPECT_TRUE(request(sink, Json{{"t", "download"}, {"path", path}}));
  Received out;
  for (const test::SentMessage& message : sink.sent) {
    if (message.binary) {
      out.chunks.push_back(message.bytes.size());
      out.contents.append(message.bytes.begin(), message.bytes.end());
    } else if (out.start.is_null()) {
      out.start = message.json();
    } else {
      out.last = message.json();
    }
  }
  return out;
}

TEST(FilesDownload, ChunksOfSixteenThousandBytes) {
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  };
  // 32,001 bytes give two full chunks and one of 1; an empty file sends no binary message, only
  // start and end.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {16'000, {16'000}},
      {32'000, {16'000, 16'000}},
      {32'001, {16'000, 16'000, 1}},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string path = dir / ("file-" + std::to_string(c.size) + ".bin");
    write_file(path, patterned(c.size));
    RecordingSink sink;
    const Received got = download(sink, path);
    EXPECT_EQ(got.start, (Json{{"name", "file-" + std::to_string(c.size) + ".bin"},
                               {"size", c.size},
                               {"t", "download_start"}}));
    EXPECT_EQ(got.chunks, c.chunks) << c.size;
    EXPECT_EQ(got.contents, patterned(c.size));
    EXPECT_EQ(got.last, (Json{{"t", "download_end"}}));
  }
}

TEST(FilesDownload, RefusedPaths) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    Json request;
    std::string error;
  };
  // A missing or non-string path fails as a missing file, and a path with a NUL byte as an invalid
  // argument.
  const Case cases[] = {
      {Json{{"t", "download"}, {"path", dir / "folder"}}, std::string(kNotAFile)},
      {Json{{"t", "download"}, {"path", "/dev/null"}}, std::string(kNotAFile)},
      {Json{{"t", "download"}}, "No such file or directory (os error 2)"},
      {Json{{"t", "download"}, {"path", 12}}, "No such file or directory (os error 2)"},
      {Json{{"t", "download"}, {"path", dir / "missing"}},
       "No such file or directory (os error 2)"},
      {Json{{"t", "download"}, {"path", dir / "folder" + std::string("\0", 1)}},
       "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    ASSERT_TRUE(request(sink, c.request));
    ASSERT_EQ(sink.sent.size(), 1u) << c.request;
    EXPECT_EQ(sink.sent[0].json(), (Json{{"error", c.error}, {"t", "download_error"}}))
        << c.request;
  }
}

TEST(FilesDownload, UnreadableFile) {
  TempFolder dir;
  // Runs without privileges, since root could read a file of mode 0.
  auto seen = test::run_unprivileged(dir.path(), [&]() -> std::string {
    write_file(dir / "secret", "x");
    if (::chmod((dir / "secret").c_str(), 0) != 0) return "chmod failed";
    RecordingSink sink;
    if (!request(sink, Json{{"t", "download"}, {"path", dir / "secret"}})) return "failed";
    return fmt::format("{} replies, first: {}", sink.sent.size(),
                       sink.sent.empty() ? "" : sink.sent[0].text);
  });
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  // One reply, with the EACCES message and no download_start.
  EXPECT_EQ(
      *seen,
      R"j(1 replies, first: {"error":"Permission denied (os error 13)","t":"download_error"})j");
}

// A named pipe is refused before it is opened: opening it for reading, even without waiting,
// would release a writer that waits on it (and, waiting, would hold the channel for good).
TEST(FilesDownload, NamedPipeIsRefusedUnopenedAndItsWriterKeepsWaiting) {
  TempFolder dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Every completed open of the pipe shows here: the download's, and the writer's once released.
  UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(opens);
  ASSERT_GE(::inotify_add_watch(opens.get(), fifo.c_str(), IN_OPEN), 0);
  std::promise<int> written;
  // Opening a pipe for writing blocks until some reader opens it, so this thread stays in open
  // until a reader comes.
  std::thread writer([&] { written.set_value(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });

  // Run apart, so a download that waits on the pipe cannot block the test itself.
  auto served = std::async(std::launch::async, [&] {
    RecordingSink sink;
    EXPECT_TRUE(request(sink, Json{{"t", "download"}, {"path", fifo}}));
    return sink.texts();
  });
  const bool ended = served.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  char event[sizeof(inotify_event) + NAME_MAX + 1];
  // The inotify descriptor is non-blocking: -1 means no open of the pipe was recorded. It is read
  // before the reader below opens, which would record one.
  const ssize_t seen = ::read(opens.get(), event, sizeof event);
  // Free the writer (and a download that waits), so that the test can end.
  UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();
  UniqueFd writer_fd(written.get_future().get());
  ASSERT_TRUE(ended) << "the download waited for a writer";
  EXPECT_EQ(seen, -1) << "the download opened the pipe";
  const std::vector<Json> replies = served.get();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Json{{"error", kNotAFile}, {"t", "download_error"}}));
}

TEST(FilesDownload, GrowingFileIsReadToItsEnd) {
  TempFolder dir;
  const std::string path = dir / "log.txt";
  write_file(path, patterned(20'000));
  RecordingSink sink;
  bool grown = false;
  // After the first chunk is sent, 30,000 more bytes are appended to the file.
  sink.after_send = [&](const test::SentMessage& message) {
    if (message.binary && !grown) {
      grown = true;
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      const std::string more(30'000, 'M');
      ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      ::close(fd);
    }
  };
  const Received got = download(sink, path);
  EXPECT_EQ(got.start["size"], 20'000);
  EXPECT_EQ(got.contents, patterned(20'000) + std::string(30'000, 'M'));
  // The announced size stays 20,000, but reading goes on to the real end: 50,000 bytes as three
  // full chunks and 2,000.
  EXPECT_EQ(got.chunks, (std::vector<size_t>{16'000, 16'000, 16'000, 2'000}));
  EXPECT_EQ(got.last, (Json{{"t", "download_end"}}));
}

// /proc/self/pagemap never reaches its end in any useful time: the download goes on until the
// channel ends, then stops without "download_end".
TEST(FilesDownload, EndlessFileStreamsUntilTheChannelEnds) {
  const std::string path = "/proc/self/pagemap";
  if (::access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " cannot be read here";
  RecordingSink sink;
  size_t chunks = 0;
  sink.after_send = [&](const test::SentMessage& message) {
    // The channel is marked ended once three chunks have gone out.
    if (message.binary && ++chunks == 3) sink.channel_ended = true;
  };
  sink.fail_from = 64;  // a download that never looks stops here instead of filling memory
  const Status status = request(sink, Json{{"t", "download"}, {"path", path}});
  ASSERT_FALSE(status.has_value());
  // The download ends with this error, and no message follows download_start.
  EXPECT_EQ(status.error().message(), "téléchargement interrompu");
  EXPECT_EQ(chunks, 3u);
  ASSERT_EQ(sink.texts().size(), 1u);
  EXPECT_EQ(sink.texts()[0]["t"], "download_start");
}

// A file with nothing to read yet (a pipe here; /proc/kmsg as root) holds the read only until
// data comes, the end of the file, or the end of the channel.
TEST(FilesDownload, ReadWaitsNoLongerThanTheChannel) {
  TempFolder dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened non-blocking so that the open does not wait for a writer; the writer's open then
  // succeeds at once.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  RecordingSink sink;
  std::vector<std::uint8_t> buffer(kDownloadChunkSize);
  auto read_one = [&] {
    return std::async(std::launch::async,
                      [&] { return read_download_chunk(reader, buffer, sink); });
  };
  using namespace std::chrono_literals;

  auto data = read_one();
  // With the pipe open and empty, the read is still waiting after 300 ms.
  EXPECT_EQ(data.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  ASSERT_EQ(data.wait_for(20s), std::future_status::ready);
  // Three bytes written give a chunk of 3.
  EXPECT_EQ(data.get().value(), std::optional<size_t>(3));

  auto ended = read_one();
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout);
  sink.channel_ended = true;
  if (ended.wait_for(20s) != std::future_status::ready) {
    ::close(writer);  // frees a read that waits for good, so the test can report it
    ended.wait();
    ::close(reader);
    FAIL() << "the read outlived its channel";
  }
  // A read ended by the channel gives no value, which differs from 0 for end of file.
  EXPECT_EQ(ended.get().value(), std::optional<size_t>());

  sink.channel_ended = false;
  ::close(writer);
  // With every writer closed and the channel live again, the read returns 0, the end of the file.
  EXPECT_EQ(read_download_chunk(reader, buffer, sink).value(), std::optional<size_t>(0));
  ::close(reader);
}

TEST(FilesSendFailure, StopsAtOnce) {
  TempFolder dir;
  for (int i = 0; i < 60; ++i)
    write_file(dir / (std::to_string(100 + i) + std::string(197, 'n')), "");
  write_file(dir / "big.bin", patterned(50'000));

  struct Case {
    Json request;
    // With fail_from n, the first n sends succeed and every later one fails.
    size_t fail_from;  // sends that succeed before the failure
  };
  // big.bin's 50,000 bytes send start, chunks of 16,000, 16,000, 16,000 and 2,000, then end, so 2
  // fails the second chunk and 5 fails download_end.
  const Case cases[] = {
      {Json{{"t", "list"}, {"path", dir.path()}}, 1},           // second page
      {Json{{"t", "list"}, {"path", dir / "missing"}}, 0},      // the list_error
      {Json{{"t", "download"}, {"path", dir / "big.bin"}}, 0},  // download_start
      {Json{{"t", "download"}, {"path", dir / "big.bin"}}, 2},  // second chunk
      {Json{{"t", "download"}, {"path", dir / "big.bin"}}, 5},  // download_end
      {Json{{"t", "download"}, {"path", dir.path()}}, 0},       // download_error
      {Json{{"t", "what"}}, 0},                                 // an upload reply
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    sink.fail_from = c.fail_from;
    const Status status = request(sink, c.request);
    ASSERT_FALSE(status.has_value()) << c.request;
    // The failed send's error is returned as the request's own.
    EXPECT_EQ(status.error().message(), "canal fermé par le test");
    // Nothing more is tried after the failed send (no "download_error" after a failed chunk).
    EXPECT_EQ(sink.sent.size(), c.fail_from) << c.request;
  }
}

}  // namespace
}  // namespace qa
