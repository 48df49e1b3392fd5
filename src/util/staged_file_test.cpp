#include "util/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "util/write_all.h"

namespace orvelle::util {
namespace {

using test_support::TempDir;
using Staging = StagedFile::Staging;

std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

const auto no_refusal = [] { return std::optional<std::string>(); };

TEST(StagedFile, PutsTheWholeFileInPlaceAndLeavesNoOtherName) {
  for (const Staging staging : {Staging::unnamed, Staging::named}) {
    for (const bool old_one : {false, true}) {
      SCOPED_TRACE(std::string(staging == Staging::named ? "named" : "unnamed") +
                   (old_one ? ", over an old file" : ", at a new name"));
      TempDir dir;
      const std::string path = (dir / "out.csv").string();
      if (old_one) dir.write("out.csv", "old");
      StagedFile file(path, staging);
      ASSERT_TRUE(write_all(file.fd(), "new text"));
      if (staging == Staging::unnamed) {
        EXPECT_EQ(files_in(dir).size(), old_one ? 1U : 0U) << "a name only at the end";
      }
      if (old_one) {
        EXPECT_EQ(TempDir::read(path), "old") << "the old file until the end";
      }
      file.put_in_place(no_refusal);
      EXPECT_EQ(TempDir::read(path), "new text");
      EXPECT_EQ(files_in(dir), std::set<std::string>{"out.csv"});
      EXPECT_THROW(file.put_in_place(no_refusal), StagedFileError);
    }
  }
}

TEST(StagedFile, LeavesThePathAsItWasWhenRefusedOrHeld) {
  for (const Staging staging : {Staging::unnamed, Staging::named}) {
    TempDir dir;
    const std::string path = dir.write("out.csv", "old").string();
    {
      StagedFile file(path, staging);
      ASSERT_TRUE(write_all(file.fd(), "new"));
      try {
        file.put_in_place([] { return std::optional<std::string>("It is the logfile"); });
        ADD_FAILURE() << "put in place although refused";
      } catch (const StagedFileError& error) {
        EXPECT_STREQ(error.what(), "It is the logfile");
      }
    }
    // Another run holding it, as a run holds its log.
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
      StagedFile file(path, staging);
      try {
        file.put_in_place(no_refusal);
        ADD_FAILURE() << "put in place over a held file";
      } catch (const StagedFileError& error) {
        EXPECT_STREQ(error.what(), "Another run is using it");
      }
    }
    ::close(held);
    EXPECT_EQ(TempDir::read(path), "old");
    EXPECT_EQ(files_in(dir), std::set<std::string>{"out.csv"});
  }
}

TEST(StagedFile, RemovesWhatKilledRunsLeftBesideIt) {
  // A process id that was in use and is no more.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  TempDir dir;
  const std::string left[] = {"out.csv." + dead + "-0.tmp", "out.csv." + dead + "-17.tmp"};
  const std::string kept[] = {
      "out.csv.1-0.tmp",  // a run that still goes on
      "out.csv." + std::to_string(::getpid()) + "-5.tmp",
      "out.csv.tmp",
      "out.csv." + dead + ".tmp",
      "out.csv." + dead + "-x.tmp",
      "other.csv." + dead + "-0.tmp",
      "out.csv",
  };
  for (const std::string& name : left) dir.write(name, "left by a killed run");
  for (const std::string& name : kept) dir.write(name, "someone's");
  std::filesystem::create_directory(dir / ("out.csv." + dead + "-1.tmp"));
  StagedFile file((dir / "out.csv").string());
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert("out.csv." + dead + "-1.tmp");
  EXPECT_EQ(files_in(dir), expected);
}

}  // namespace
}  // namespace orvelle::util
