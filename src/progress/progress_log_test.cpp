#include "progress/progress_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "progress/log_parser.h"
#include "progress/log_writer.h"
#include "support/temp_dir.h"

namespace orvelle::progress {
namespace {

using orvelle::test_support::TempDir;

bool running_as_root() { return ::geteuid() == 0; }

TEST(ReadLogFile, TellsAbsentUnreadableAndParsedApart) {
  TempDir dir;
  EXPECT_EQ(read_log_file((dir / "none.log").string()).found, LogFound::absent);
  EXPECT_EQ(read_log_file((dir / "no-folder" / "a.log").string()).found, LogFound::absent);
  dir.write("file", "x");
  EXPECT_EQ(read_log_file((dir / "file" / "a.log").string()).found, LogFound::absent);

  for (const char* text : {"", "  ", "\xEF\xBB\xBF{\"posted_skus\": []}", "{\"posted_skus\": 1}"}) {
    const auto path = dir.write("bad.log", text);
    const LogReading reading = read_log_file(path.string());
    EXPECT_EQ(reading.found, LogFound::unreadable) << text;
    EXPECT_EQ(reading.data, LogData{});
    EXPECT_EQ(TempDir::read(path), text) << "reading must leave the file as it was";
  }

  const std::string text = R"({"posted_skus":["a","b"], "x": 1.50})";
  const auto path = dir.write("good.log", text);
  const LogReading reading = read_log_file(path.string());
  ASSERT_EQ(reading.found, LogFound::parsed);
  EXPECT_EQ(reading.data.posted_count(), 2U);
  EXPECT_EQ(log_text(reading.data), R"({"posted_skus": ["a", "b"], "x": 1.50})");
  EXPECT_EQ(TempDir::read(path), text);
}

TEST(ReadLogFile, RefusesWhatCannotBeRead) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.log");
  ::mkfifo((dir / "pipe.log").c_str(), 0600);
  for (const char* name : {"folder.log", "pipe.log"}) {
    const std::string path = (dir / name).string();
    try {
      read_log_file(path);
      ADD_FAILURE() << name << " was read";
    } catch (const LogFileError& error) {
      EXPECT_EQ(error.path(), path);
      EXPECT_EQ(std::string(error.what()),
                "Could not read logfile " + path + ": " + error.reason());
    }
  }
}

TEST(ReadLogFile, RefusesAFileWithoutPermission) {
  if (running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const auto locked = dir.write("locked.log", R"({"posted_skus": []})");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  EXPECT_THROW(read_log_file(locked.string()), LogFileError);
}

TEST(ProgressLog, KeepsTheOldLogUntilTheWholeNewOneIsWritten) {
  TempDir dir;
  const std::string old_log = R"({"posted_skus": ["old", "older", "oldest"]})";
  const auto path = dir.write("a.log", old_log);
  ProgressLog log(path.string(), LogData{});
  EXPECT_EQ(TempDir::read(path), old_log) << "a run killed now must still find its log";
  log.save();
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": []})");
}

TEST(ProgressLog, RecordKeepsTheFileExactlyTheFullForm) {
  TempDir dir;
  const auto path =
      dir.write("a.log", R"({"v": 1, "posted_skus": ["kept"], "after": {"k": [-0]}})");
  LogReading reading = read_log_file(path.string());
  ASSERT_EQ(reading.found, LogFound::parsed);
  ProgressLog log(path.string(), std::move(reading.data));
  log.save();
  for (const char* sku : {"A-1", "caf\xc3\xa9", "kept", "q\"uote", "\xf0\x9f\x98\x80"}) {
    log.record(sku);
    EXPECT_EQ(TempDir::read(path), log_text(log.data())) << sku;
  }
  EXPECT_EQ(TempDir::read(path),
            R"({"v": 1, "posted_skus": ["kept", "A-1", "caf\u00e9", "q\"uote", "\ud83d\ude00"], )"
            R"("after": {"k": [-0]}})");
  EXPECT_EQ(log.data().posted_count(), 5U);
}

TEST(ProgressLog, RecordWritesOnlyFromTheChangedOffset) {
  TempDir dir;
  const std::string path = (dir / "a.log").string();
  LogData data;
  data.add_posted("first");
  ProgressLog log(path, std::move(data));
  log.save();
  // Mark a byte of the first element behind the log's back: a rewrite from
  // the start would restore it.
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "F", 1, 18), 1);
    ::close(fd);
  }
  log.record("second");
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["First", "second"]})");
}

TEST(ProgressLog, RecordBeforeSaveWritesTheWholeLog) {
  TempDir dir;
  const auto path = dir / "a.log";
  ProgressLog log(path.string(), LogData{});
  log.record("a");
  log.record("b");
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["a", "b"]})");
}

TEST(ProgressLog, RecordsShareAFlushToDiskOnlyWithinTheInterval) {
  TempDir dir;
  const auto path = dir / "a.log";
  {
    ProgressLog log(path.string(), LogData{}, std::chrono::milliseconds(0));
    log.save();
    log.record("a");
    EXPECT_TRUE(log.flushed_to_disk()) << "the interval has passed: the record is flushed at once";
  }
  ProgressLog log(path.string(), LogData{}, std::chrono::hours(1));
  log.save();
  EXPECT_TRUE(log.flushed_to_disk()) << "the whole-log write is flushed at once";
  log.record("a");
  log.record("b");
  EXPECT_FALSE(log.flushed_to_disk());
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["a", "b"]})")
      << "a record waiting for its flush is in the file all the same";
  log.flush_to_disk_if_due();
  EXPECT_FALSE(log.flushed_to_disk()) << "the interval has not passed";
  log.close();
  EXPECT_TRUE(log.flushed_to_disk());
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["a", "b"]})");
}

TEST(ProgressLog, ARecordWaitsForItsFlushToDiskNoLongerThanTheInterval) {
  TempDir dir;
  ProgressLog log((dir / "a.log").string(), LogData{}, std::chrono::milliseconds(200));
  log.save();
  log.record("a");
  ASSERT_FALSE(log.flushed_to_disk());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  log.flush_to_disk_if_due();
  EXPECT_TRUE(log.flushed_to_disk()) << "rows that record nothing must not hold a record back";
}

// Lets the test process write files of at most limit bytes, as a full disk
// would, and fail with EFBIG instead of being killed past it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST(ProgressLog, ARecordThatCannotBeWrittenLeavesTheLogOfTheRecordBefore) {
  TempDir dir;
  const auto path = dir / "a.log";
  ProgressLog log(path.string(), LogData{});
  log.save();
  log.record("A-1");
  const std::string before = TempDir::read(path);
  {
    // Room for part of the next element only.
    const FileSizeLimit limit(before.size() + 4);
    EXPECT_THROW(log.record("A-2-with-a-long-name"), LogFileError);
  }
  EXPECT_EQ(TempDir::read(path), before) << "the next run must still read what was recorded";
  LogReading reading = read_log_file(path.string());
  ASSERT_EQ(reading.found, LogFound::parsed);
  EXPECT_EQ(reading.data.posted_count(), 1U);
  // Once there is room again the whole log is written, the failed SKU too.
  log.record("A-3");
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["A-1", "A-2-with-a-long-name", "A-3"]})");
}

TEST(ProgressLog, RefusesPathsThatCannotBeWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.log");
  for (const auto& path : {dir / "folder.log", dir / "missing" / "a.log"}) {
    try {
      ProgressLog log(path.string(), LogData{});
      ADD_FAILURE() << path << " was opened";
    } catch (const LogFileError& error) {
      EXPECT_EQ(error.path(), path.string());
      EXPECT_EQ(std::string(error.what()),
                "Could not write logfile " + path.string() + ": " + error.reason());
    }
  }
}

TEST(ProgressLog, RefusesAReadOnlyFile) {
  if (running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const auto read_only = dir.write("read-only.log", "x");
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read);
  EXPECT_THROW(ProgressLog(read_only.string(), LogData{}), LogFileError);
  EXPECT_EQ(TempDir::read(read_only), "x");
}

TEST(ProgressLog, WritesToADeviceThatCannotBeFlushedToDisk) {
  ProgressLog log("/dev/null", LogData{});
  log.save();
  log.record("a");
  log.close();
  EXPECT_EQ(log.data().posted_count(), 1U);
}

}  // namespace
}  // namespace orvelle::progress
