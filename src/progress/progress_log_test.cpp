#include "progress/progress_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "progress/log_parser.h"
#include "progress/log_writer.h"
#include "support/temp_dir.h"

namespace orvelle::progress {
namespace {

using orvelle::test_support::TempDir;

// Root passes permission checks whatever the mode bits say, so the tests that take permissions
// away are skipped for it.
bool running_as_root() { return ::geteuid() == 0; }

TEST(ReadLogFile, TellsAbsentUnreadableAndParsedApart) {
  TempDir dir;
  EXPECT_EQ(read_log_file((dir / "none.log").string(), LogUse::read).found, LogFound::absent);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.log")) << "reading alone makes nothing";
  EXPECT_EQ(read_log_file((dir / "no-folder" / "a.log").string(), LogUse::read).found,
            LogFound::absent);
  dir.write("file", "x");
  EXPECT_EQ(read_log_file((dir / "file" / "a.log").string(), LogUse::read).found, LogFound::absent);

  // A damaged log is kept under a name of its own, never written over.
  const std::string damaged[] = {"", "  ", "\xEF\xBB\xBF{\"posted_skus\": []}",
                                 "{\"posted_skus\": 1}",
                                 std::string("{\"posted_skus\": []}\0x", 21)};
  const std::string kept_as[] = {"bad.log.damaged", "bad.log.damaged.1", "bad.log.damaged.2",
                                 "bad.log.damaged.3", "bad.log.damaged.4"};
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    const auto path = dir.write("bad.log", damaged[i]);
    const LogReading reading = read_log_file(path.string());
    EXPECT_EQ(reading.found, LogFound::damaged) << damaged[i];
    EXPECT_EQ(reading.data, LogData{});
    EXPECT_EQ(reading.kept_as, (dir / kept_as[i]).string());
    EXPECT_EQ(TempDir::read(reading.kept_as), damaged[i]) << "kept as it was";
    // Moved aside, so that a fresh log takes its place, made at once and
    // held as the damaged file was.
    EXPECT_EQ(TempDir::read(path), "");
    EXPECT_TRUE(reading.file.is_open());
  }
  // A run that writes no log leaves a damaged one where it is.
  for (const std::string& text : damaged) {
    const auto path = dir.write("left.log", text);
    const LogReading reading = read_log_file(path.string(), LogUse::read);
    EXPECT_EQ(reading.found, LogFound::damaged) << text;
    EXPECT_EQ(reading.kept_as, "");
    EXPECT_EQ(TempDir::read(path), text);
    EXPECT_FALSE(std::filesystem::exists(dir / "left.log.damaged"));
  }

  const auto cut = dir.write("cut.log", R"({"posted_skus": ["a", "b)" + std::string(9, '\0'));
  const LogReading cut_reading = read_log_file(cut.string());
  ASSERT_EQ(cut_reading.found, LogFound::cut_short);
  EXPECT_EQ(log_text(cut_reading.data), R"({"posted_skus": ["a"]})");
  EXPECT_TRUE(std::filesystem::exists(cut)) << "a cut log stays where it is until it is written";

  const LogReading null_reading = read_log_file("/dev/null");
  EXPECT_EQ(null_reading.found, LogFound::unreadable) << "the null device is never moved";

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
  // Opening a pipe that has no writer blocks a plain reader, so a reading that waited on pipe.log
  // would hang this test rather than fail it.
  std::filesystem::create_directory(dir / "folder.log");
  ::mkfifo((dir / "pipe.log").c_str(), 0600);
  const auto target = dir.write("notes.txt", "the user's own notes");
  std::filesystem::create_symlink(target, dir / "link.log");
  std::filesystem::create_symlink(dir / "none", dir / "dangling.log");
  struct Case {
    std::string path;
    std::string reason;
  };
  // Both links are refused for being links, whether or not their target exists. The devices differ
  // from /dev/null, which is reported as unreadable without a throw.
  const Case cases[] = {
      {(dir / "folder.log").string(), "Is a directory"},
      {(dir / "pipe.log").string(), "Not a regular file"},
      {(dir / "link.log").string(), "It is a symbolic link"},
      {(dir / "dangling.log").string(), "It is a symbolic link"},
      {"/dev/zero", "Not a regular file"},
      {"/dev/full", "Not a regular file"},
      {"/dev/urandom", "Not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      read_log_file(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const LogFileError& error) {
      EXPECT_EQ(error.path(), c.path);
      EXPECT_EQ(std::string(error.what()), "Could not read logfile " + c.path + ": " + c.reason);
    }
    // The writer refuses the same paths as the reader, and does so in its constructor, before any
    // save().
    EXPECT_THROW(ProgressLog(c.path, LogData{}), LogFileError) << c.path;
  }
  // Neither the reader nor the writer may reach through link.log to the file it points at.
  EXPECT_EQ(TempDir::read(target), "the user's own notes");
}

TEST(ReadLogFile, ReadsALogOfAnySize) {
  TempDir dir;
  // Past the limit of 64 MiB that once made a log of 2.8 million SKUs count
  // as damaged; the NUL bytes that follow cost nothing to read.
  constexpr std::size_t kOldLimit = std::size_t{64} << 20;
  const auto nuls = dir.write("nuls.log", R"({"posted_skus": ["A"]})");
  std::filesystem::resize_file(nuls, kOldLimit + 1);
  // White space is the cheapest way to a log whose last element lies past
  // that limit.
  const auto spaced = dir.write(
      "spaced.log", R"({"posted_skus": ["A",)" + std::string(kOldLimit, ' ') + R"("B"]})");
  for (const auto& path : {nuls, spaced}) {
    const LogReading reading = read_log_file(path.string());
    EXPECT_EQ(reading.found, LogFound::parsed) << path;
    EXPECT_EQ(reading.data.is_posted("B"), path == spaced) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nuls.log.damaged"));
  EXPECT_FALSE(std::filesystem::exists(dir / "spaced.log.damaged"));
}

// Ctrl-C is heard while a long log is read, not only once it is read.
TEST(ReadLogFile, StopsBetweenPiecesWhenTheCancelCheckSaysSo) {
  TempDir dir;
  std::string text = R"({"posted_skus": [)";
  for (int i = 0; i < 200000; ++i) text.append("\"SKU-").append(std::to_string(i)).append("\", ");
  text.append(R"("last"]})");
  const auto path = dir.write("long.log", text);
  int asked = 0;
  EXPECT_THROW(read_log_file(path.string(), LogUse::write, [&] { return ++asked == 2; }),
               LogReadCancelled);
  EXPECT_EQ(asked, 2) << "asked before every piece, and no more once it said yes";
  EXPECT_EQ(TempDir::read(path), text);
  EXPECT_EQ(read_log_file(path.string()).found, LogFound::parsed) << "the lock went with it";
}

// Both writers live in one process here, so a lock that belongs to the process, such as one taken
// with fcntl's F_SETLK, would let the second one in and fail the test.
TEST(ProgressLog, OneRunAtATimeHoldsTheLog) {
  TempDir dir;
  const std::string path = (dir / "a.log").string();
  std::optional<ProgressLog> first;
  first.emplace(path, LogData{});
  first->save();
  const std::string held = "logfile " + path + ": Another run is using it";
  try {
    ProgressLog second(path, LogData{});
    ADD_FAILURE() << "a second writer got the log";
  } catch (const LogFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not write " + held);
  }
  try {
    read_log_file(path);
    ADD_FAILURE() << "the log was read while a run holds it";
  } catch (const LogFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not read " + held);
  }
  first->close();
  first.reset();
  EXPECT_EQ(read_log_file(path).found, LogFound::parsed) << "the lock ends with the run";
  // Opening the log once more also shows that the reading just before left no lock behind.
  ProgressLog again(path, LogData{});
}

// The lock is taken at the first read and handed over with the file, so
// that no other run can take the log while this one asks what to do.
TEST(ReadLogFile, HoldsTheLogFromItsFirstReadOn) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // nothing: no log yet
    LogUse use;
  };
  const Case cases[] = {
      {"no log yet", std::nullopt, LogUse::write},
      {"a log", R"({"posted_skus": ["A"]})", LogUse::write},
      {"a log read only", R"({"posted_skus": ["A"]})", LogUse::read},
      {"a log cut short", R"({"posted_skus": ["A", "B)", LogUse::write},
      {"a damaged file", "not a log", LogUse::write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = (dir / "a.log").string();
    if (c.text) dir.write("a.log", *c.text);
    const auto second_run_is_refused = [&] {
      try {
        read_log_file(path, LogUse::read);
      } catch (const LogFileError& error) {
        return error.reason() == "Another run is using it";
      }
      return false;
    };
    LogReading reading = read_log_file(path, c.use);
    EXPECT_TRUE(second_run_is_refused()) << "while the question waits";
    if (c.use == LogUse::write) {
      ProgressLog log(std::move(reading.file), std::move(reading.data));
      EXPECT_TRUE(second_run_is_refused()) << "before the first writing";
      log.save();
      EXPECT_TRUE(second_run_is_refused());
      log.close();
    } else {
      reading.file.close();
    }
    EXPECT_FALSE(second_run_is_refused()) << "the lock ends with the run";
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
  // The old log is longer than the empty one that replaces it, so the last check would also catch
  // a leftover tail.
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
  ProgressLog log(std::move(reading.file), std::move(reading.data));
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
    // {"posted_skus": [" takes bytes 0 to 17, so byte 18 is the "f" of "first". The next record
    // changes nothing before the closing bracket at byte 24, and the "F" must survive it.
    ASSERT_EQ(::pwrite(fd, "F", 1, 18), 1);
    ::close(fd);
  }
  log.record("second");
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["First", "second"]})");
}

// Without a save() the file does not hold the opening text yet, so the first record has to write
// it; the second then extends it.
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
    // The inner scope ends this log and its lock before the second one opens the same path.
    ProgressLog log(path.string(), LogData{}, std::chrono::milliseconds(0));
    log.save();
    log.record("a");
    EXPECT_TRUE(log.flushed_to_disk()) << "the interval has passed: the record is flushed at once";
  }
  ProgressLog log(path.string(), LogData{}, std::chrono::hours(1));
  // The second log starts from empty data, so this save drops the "a" that the first one recorded.
  log.save();
  EXPECT_TRUE(log.flushed_to_disk()) << "the whole-log write is flushed at once";
  log.record("a");
  log.record("b");
  EXPECT_FALSE(log.flushed_to_disk());
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["a", "b"]})")
      << "a record waiting for its flush is in the file all the same";
  log.flush_to_disk_if_due();
  EXPECT_FALSE(log.flushed_to_disk()) << "the interval has not passed";
  // close() does not wait for the interval: the two records are flushed although an hour has not
  // passed.
  log.close();
  EXPECT_TRUE(log.flushed_to_disk());
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["a", "b"]})");
}

TEST(ProgressLog, ARecordWaitsForItsFlushToDiskNoLongerThanTheInterval) {
  TempDir dir;
  ProgressLog log((dir / "a.log").string(), LogData{}, std::chrono::milliseconds(200));
  log.save();
  log.record("a");
  // Holds only if record() runs within 200 ms of the last flush, which leaves ample room on a
  // machine that is not stalled.
  ASSERT_FALSE(log.flushed_to_disk());
  // The sleep outlasts the interval whether it is counted from save() or from record(). No further
  // record comes, so the flush has to come from flush_to_disk_if_due().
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
    // Ignored before the limit is lowered, so that no write in between can end the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit goes down. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler twice, the first time while the test still
  // relies on them.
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
    // The log is 24 bytes, {"posted_skus": ["A-1"]}, so the limit is 28. A write that starts at
    // the closing bracket, byte 22, has room for six bytes, up to "A-2" without its closing quote,
    // and those must not be left in the file.
    EXPECT_THROW(log.record("A-2-with-a-long-name"), LogFileError);
  }
  EXPECT_EQ(TempDir::read(path), before) << "the next run must still read what was recorded";
  // Read as the next run reads it (this run still holds the log's lock).
  const auto read_back = parse_log_text(TempDir::read(path));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->posted_count(), 1U);
  // Once there is room again the whole log is written, the failed SKU too.
  log.record("A-3");
  // The failed SKU stayed in the log's data, so it comes before "A-3".
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["A-1", "A-2-with-a-long-name", "A-3"]})");
}

TEST(ProgressLog, RefusesPathsThatCannotBeWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.log");
  // A folder in the file's place and a parent folder that does not exist both fail in the
  // constructor.
  for (const auto& path : {dir / "folder.log", dir / "missing" / "a.log"}) {
    try {
      ProgressLog log(path.string(), LogData{});
      ADD_FAILURE() << path << " was opened";
    } catch (const LogFileError& error) {
      EXPECT_EQ(error.path(), path.string());
      // The reason is taken from the error itself, so this fixes the form of the message and not
      // the words for each cause.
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
  // The refused open leaves the content alone, even though "x" is no log.
  EXPECT_EQ(TempDir::read(read_only), "x");
}

// A log that can be read but not written is read, and asked about; the run
// stops when it comes to write it, for the reason an open for writing
// gives.
TEST(ProgressLog, ALogThatCanOnlyBeReadIsReadThenRefusedForWriting) {
  TempDir dir;
  const auto path = dir.write("kept.log", R"({"posted_skus": ["A"]})");
  // Permissions do not bind root; an immutable file does. Made writable
  // again on the way out, so that the folder can go.
  struct Immutable {
    int fd;
    int flags = 0;
    bool set = false;
    explicit Immutable(const std::filesystem::path& file)
        : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
      flags |= FS_IMMUTABLE_FL;
      set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Immutable() {
      flags &= ~FS_IMMUTABLE_FL;
      if (set) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
  };
  std::optional<Immutable> immutable;
  if (running_as_root()) {
    immutable.emplace(path);
    if (!immutable->set) GTEST_SKIP() << "this file system keeps no immutable files";
  } else {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  }
  const int refused = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const std::string reason = std::strerror(errno);
  ASSERT_LT(refused, 0);
  LogReading reading = read_log_file(path.string());
  EXPECT_EQ(reading.found, LogFound::parsed);
  try {
    ProgressLog log(std::move(reading.file), std::move(reading.data));
    ADD_FAILURE() << "a log that cannot be written was taken for writing";
  } catch (const LogFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not write logfile " + path.string() + ": " + reason);
  }
  EXPECT_EQ(TempDir::read(path), R"({"posted_skus": ["A"]})");
}

// Stands for the log's flush to disk on the flusher's thread: notes the
// size of the file each flush found, lets a test hold one flush back or
// make it fail, and otherwise flushes as the log does.
class WatchedFlush {
 public:
  // The flush to give the log. Flushes are counted from 1.
  DescriptorFlush flush() {
    return [this](int fd, const std::string& path) {
      struct stat info {};
      ::fstat(fd, &info);
      std::function<void()> before;
      std::size_t number = 0;
      {
        const std::lock_guard lock(mutex_);
        sizes_.push_back(static_cast<std::size_t>(info.st_size));
        number = sizes_.size();
        if (const auto found = before_.find(number); found != before_.end()) before = found->second;
      }
      if (before) before();
      if (number == failing_) throw LogFileError("write", path, "Input/output error");
      flush_descriptor_to_disk(fd, path);
      const std::lock_guard lock(mutex_);
      ++ended_;
    };
  }
  // Runs what before the given flush, on the flusher's thread.
  void before(std::size_t number, std::function<void()> what) { before_[number] = std::move(what); }
  void fail(std::size_t number) { failing_ = number; }
  // The file's size as each flush found it.
  std::vector<std::size_t> sizes() const {
    const std::lock_guard lock(mutex_);
    return sizes_;
  }
  std::size_t ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::size_t> sizes_;
  std::size_t ended_ = 0;
  std::map<std::size_t, std::function<void()>> before_;
  std::size_t failing_ = 0;
};

// A flush that failed on the flusher's thread ends the run as a failed
// write does: the next call into the log throws it, and what it was to
// flush is flushed again.
TEST(ProgressLog, AFlushThatFailedOnItsThreadIsThrownByTheNextCall) {
  struct Case {
    const char* call;
    std::function<void(ProgressLog&)> next;
  };
  const Case cases[] = {
      {"record", [](ProgressLog& log) { log.record("C"); }},
      {"flush_to_disk_if_due", [](ProgressLog& log) { log.flush_to_disk_if_due(); }},
      {"flush_to_disk", [](ProgressLog& log) { log.flush_to_disk(); }},
      {"close", [](ProgressLog& log) { log.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    const auto path = dir / "a.log";
    WatchedFlush watched;
    std::promise<void> first_started;
    std::promise<void> release;
    std::promise<void> second_started;
    // A's flush fails once B's is asked for, so that B's starts only after
    // the failure is kept.
    watched.before(1, [&, future = release.get_future().share()] {
      first_started.set_value();
      future.wait();
    });
    watched.fail(1);
    watched.before(2, [&] { second_started.set_value(); });
    ProgressLog log(path.string(), LogData{}, std::chrono::milliseconds(0), watched.flush());
    log.save();
    log.record("A");
    first_started.get_future().wait();
    log.record("B");
    release.set_value();
    second_started.get_future().wait();
    try {
      c.next(log);
      ADD_FAILURE() << "the failed flush was not thrown";
    } catch (const LogFileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Could not write logfile " + path.string() + ": Input/output error");
    }
    EXPECT_FALSE(log.flushed_to_disk()) << "to be flushed again";
    log.close();
    const std::string text = TempDir::read(path);
    EXPECT_EQ(text, c.call == std::string("record") ? R"({"posted_skus": ["A", "B", "C"]})"
                                                    : R"({"posted_skus": ["A", "B"]})")
        << "a record is written before a failure is thrown";
    ASSERT_GE(watched.sizes().size(), 3U);
    EXPECT_EQ(watched.sizes().back(), text.size()) << "the last flush came after the last write";
  }
}

TEST(ProgressLog, CloseWaitsForTheFlushUnderWay) {
  TempDir dir;
  const auto path = dir / "a.log";
  WatchedFlush watched;
  std::promise<void> started;
  // Long enough that a close that did not wait would return first.
  watched.before(1, [&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  ProgressLog log(path.string(), LogData{}, std::chrono::milliseconds(0), watched.flush());
  log.save();
  log.record("A");
  started.get_future().wait();
  log.record("B");
  log.close();
  EXPECT_EQ(watched.ended(), 2U) << "A's flush, under way at close, and B's, asked for meanwhile";
  ASSERT_EQ(watched.sizes().size(), 2U);
  EXPECT_EQ(watched.sizes().back(), TempDir::read(path).size());
}

// Records written while the flusher's thread flushes the file leave it
// exactly the log's text, record after record; every one is asked a flush
// of its own (the interval is 0), which the flusher's thread runs while
// the next is written.
TEST(ProgressLog, ManyRecordsBesideTheirFlushesLeaveTheExactText) {
  TempDir dir;
  const auto path = dir / "a.log";
  WatchedFlush watched;
  ProgressLog log(path.string(), LogData{}, std::chrono::milliseconds(0), watched.flush());
  log.save();
  std::string expected = R"({"posted_skus": [)";
  for (int i = 0; i < 500; ++i) {
    const std::string sku = "SKU-" + std::to_string(i);
    log.record(sku);
    expected.append(i == 0 ? "" : ", ").append("\"" + sku + "\"");
    ASSERT_EQ(TempDir::read(path), expected + "]}") << sku;
  }
  log.close();
  EXPECT_EQ(TempDir::read(path), log_text(log.data()));
  ASSERT_FALSE(watched.sizes().empty());
  EXPECT_EQ(watched.sizes().back(), (expected + "]}").size())
      << "the last flush came after the last record";
  EXPECT_EQ(watched.ended(), watched.sizes().size());
}

// fsync fails on the null device, and neither save(), record() nor close() may turn that into an
// error. Nothing can be read back from it, so the count comes from the data in memory.
TEST(ProgressLog, WritesToADeviceThatCannotBeFlushedToDisk) {
  ProgressLog log("/dev/null", LogData{});
  log.save();
  log.record("a");
  log.close();
  EXPECT_EQ(log.data().posted_count(), 1U);
}

}  // namespace
}  // namespace orvelle::progress
