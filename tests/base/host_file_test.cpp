// The host-file layer: positioned transfers, short reads at the end, byte-range locks between
// two opens of one file, whole-file reads and what a path names.
#include "base/host_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorbinax {
namespace {

// Checks positioned I/O, range locks, file identity and whole-file reads against real files in a
// temporary directory. Each test starts from a fresh 100-byte file of 'a', which Open hands out as
// often as a test needs, so two opens of one file can compete for locks. The directory goes away
// with everything the test added to it.
class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("host_file_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "file.bin").string();
    // The unnamed stream closes at the end of this statement, so all 100 bytes are written before
    // a test opens the file.
    std::ofstream(path_, std::ios::binary) << std::string(100, 'a');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void; a failed open is
  // therefore reported but the test goes on.
  HostFile Open(bool writable) {
    HostFile::OpenError why;
    std::string error;
    HostFile file = HostFile::Open(path_, writable, false, &why, &error);
    EXPECT_TRUE(file.IsOpen()) << error;
    return file;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(HostFileTest, PositionedWritesAndReadsWithAShortReadAtTheEnd) {
  HostFile file = Open(true);
  ASSERT_TRUE(file.WriteAt(96, "wxyz", 4));
  ASSERT_TRUE(file.WriteAt(100, "tail", 4));  // grows the file
  EXPECT_EQ(file.Size(), 104u);
  char buffer[16] = {};
  size_t done = 0;
  // 16 bytes are asked for at 96, but the file ends at 104, so 8 arrive and the call still
  // succeeds.
  ASSERT_TRUE(file.ReadAt(96, buffer, sizeof(buffer), &done));
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(std::string(buffer, done), "wxyztail");
  // A read wholly past the end is a success with zero bytes, not an error.
  ASSERT_TRUE(file.ReadAt(500, buffer, sizeof(buffer), &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(file.Flush());
}

TEST_F(HostFileTest, LocksKeepOverlappingRangesOfOtherOpensOut) {
  HostFile first = Open(true);
  HostFile second = Open(true);
  ASSERT_TRUE(first.LockRange(0, 50, true));
  EXPECT_FALSE(second.LockRange(10, 10, true));
  // Bytes 49 to 58 share only byte 49 with the held range 0 to 49, and even a shared request is
  // refused against an exclusive lock.
  EXPECT_FALSE(second.LockRange(49, 10, false));
  EXPECT_TRUE(second.LockRange(50, 50, true));  // the other half is free
  first = HostFile();                           // closing releases the lock
  EXPECT_TRUE(second.LockRange(0, 50, true));
}

TEST_F(HostFileTest, SharedLocksGoTogether) {
  HostFile first = Open(false);
  HostFile second = Open(false);
  EXPECT_TRUE(first.LockRange(0, 100, false));
  EXPECT_TRUE(second.LockRange(0, 100, false));
}

TEST_F(HostFileTest, IdentityTellsTwoNamesOfOneFileFromTwoFiles) {
  const std::string link = (dir_ / "link.bin").string();
  const std::string other = (dir_ / "other.bin").string();
  // A hard link is a second directory entry for the same file, so the paths differ while the
  // identity must not.
  std::filesystem::create_hard_link(path_, link);
  std::ofstream(other) << "b";
  HostFileIdentity first, second, third;
  ASSERT_TRUE(HostFileIdentityOf(path_, &first));
  ASSERT_TRUE(HostFileIdentityOf(link, &second));
  ASSERT_TRUE(HostFileIdentityOf(other, &third));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, third);
  EXPECT_FALSE(HostFileIdentityOf((dir_ / "missing").string(), &third));
}

TEST_F(HostFileTest, WhatAPathNamesAndWholeFileReads) {
  std::string error;
  EXPECT_EQ(HostFileKindOf(path_, &error), HostFileKind::Regular);
  EXPECT_EQ(HostFileKindOf(dir_.string(), &error), HostFileKind::Directory);
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(HostFileKindOf(missing, &error), HostFileKind::Missing);
  // rfind with position 0 matches only at the start, so the message must begin with the path.
  EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeHostFile(path_, &bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(100, 'a'));
  EXPECT_FALSE(ReadWholeHostFile(dir_.string(), &bytes));
  EXPECT_FALSE(ReadWholeHostFile(missing, &bytes));

  HostFile::OpenError why;
  EXPECT_FALSE(HostFile::Open(missing, false, false, &why, &error).IsOpen());
  EXPECT_EQ(why, HostFile::OpenError::Other);
}

}  // namespace
}  // namespace zorbinax
