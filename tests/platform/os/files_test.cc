#include "platform/os/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/os/home.h"
#include "support/test_dirs.h"

namespace quillmark::platform {
namespace {

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
  testing::ScratchDir dir;
  std::string path = dir.File("a.bin");
  Bytes first(100000, 0x41), second = {1, 2, 3};
  ASSERT_TRUE(WriteFileAtomically(path, first, 0600));
  ASSERT_TRUE(WriteFileAtomically(path, second, 0600));
  Bytes back;
  ASSERT_TRUE(ReadWholeFile(path, &back));
  EXPECT_EQ(back, second);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"a.bin"});
}

TEST(Files, WriteIntoMissingFolderFailsAndReadOfMissingFileFails) {
  testing::ScratchDir dir;
  Bytes data = {1};
  EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/x"), data));
  Bytes out = {9};
  EXPECT_FALSE(ReadWholeFile(dir.File("missing"), &out));
  EXPECT_FALSE(ReadWholeFile(dir.path(), &out));  // a folder is not a file
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadWholeFile(dir.File("fifo"), &out));  // refused, not waited on
  EXPECT_EQ(out, Bytes{9});
  EXPECT_TRUE(RemoveFile(dir.File("missing")));
}

TEST(Files, TemporaryDirectoryIsPrivateAndRemovedWithItsContents) {
  std::string dir;
  ASSERT_TRUE(MakeTemporaryDirectory("qmfiles-", &dir));
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(MakeDirectories(dir + "/a/b"));
  ASSERT_TRUE(WriteFileAtomically(dir + "/a/b/f", Bytes{1}));
  testing::ScratchDir outside;
  ASSERT_TRUE(WriteFileAtomically(outside.File("keep"), Bytes{2}));
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir + "/link").c_str()), 0);
  EXPECT_TRUE(RemoveTree(dir));
  EXPECT_FALSE(IsDirectory(dir));
  EXPECT_TRUE(IsRegularFile(outside.File("keep")));  // the link was not followed
  EXPECT_TRUE(RemoveTree(dir));                      // already gone
}

TEST(Files, SecretFilesAreReadWholeWithinTheirLimit) {
  testing::ScratchDir dir;
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";
  ASSERT_TRUE(WriteFileAtomically(dir.File("k.pem"), AsBytes(key), 0600));
  Bytes out = {7, 7};
  ASSERT_TRUE(ReadSecretFile(dir.File("k.pem"), key.size(), &out));
  EXPECT_EQ(std::string(AsChars(out)), key);
  ASSERT_TRUE(WriteFileAtomically(dir.File("empty"), Bytes(), 0600));
  ASSERT_TRUE(ReadSecretFile(dir.File("empty"), 10, &out));
  EXPECT_TRUE(out.empty());
  // One byte over the limit, a folder, a missing file and a FIFO all fail
  // and leave the output as it was.
  out = {9};
  EXPECT_FALSE(ReadSecretFile(dir.File("k.pem"), key.size() - 1, &out));
  EXPECT_FALSE(ReadSecretFile(dir.path(), 1 << 20, &out));
  EXPECT_FALSE(ReadSecretFile(dir.File("missing"), 1 << 20, &out));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadSecretFile(dir.File("fifo"), 1 << 20, &out));
  EXPECT_EQ(out, Bytes{9});
}

TEST(Files, BaseNameIsTextAfterLastSlash) {
  EXPECT_EQ(BaseName("/tmp/x/report.pdf"), "report.pdf");
  EXPECT_EQ(BaseName("report.pdf"), "report.pdf");
  EXPECT_EQ(BaseName("/tmp/dir/"), "");
}

// A pid that no process has any more: a child that has exited and been reaped.
pid_t GonePid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Makes |name| in |dir| with its times |age_s| seconds in the past.
void MakeAged(const std::string& dir, const std::string& name, time_t age_s) {
  std::string path = dir + "/" + name;
  ASSERT_TRUE(WriteFileAtomically(path, AsBytes("partial"), 0600));
  struct timespec times[2] = {{::time(nullptr) - age_s, 0}, {::time(nullptr) - age_s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(Files, WritesRemoveOnlyTemporariesNoRunningWriterOwns) {
  testing::ScratchDir dir;
  const std::string gone = std::to_string(GonePid());
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string alive = std::to_string(sleeper);
  const std::string mine = std::to_string(::getpid());
  MakeAged(dir.path(), ".tmp-" + gone + "-aaaaaa", 60);       // writer gone: removed
  MakeAged(dir.path(), ".tmp-" + gone + "-bbbbbb", 0);        // just written: kept
  MakeAged(dir.path(), ".tmp-" + alive + "-cccccc", 60);      // writer running: kept
  MakeAged(dir.path(), ".tmp-" + mine + "-dddddd", 60);       // this process: kept
  MakeAged(dir.path(), ".tmp-" + alive + "-eeeeee", 200000);  // older than a day: removed
  MakeAged(dir.path(), ".tmp-Xk3v9q", 60);                    // no pid, recent: kept
  MakeAged(dir.path(), ".tmp-Zq81aa", 200000);                // no pid, old: removed
  MakeAged(dir.path(), ".tmpfile", 200000);                   // not ours: kept
  MakeAged(dir.path(), "A1.cer", 200000);                     // not ours: kept
  ASSERT_TRUE(WriteFileAtomically(dir.File("A1.keyprov"), AsBytes("x"), 0600));
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  std::vector<std::string> kept = {".tmp-" + alive + "-cccccc",
                                   ".tmp-" + gone + "-bbbbbb",
                                   ".tmp-" + mine + "-dddddd",
                                   ".tmp-Xk3v9q",
                                   ".tmpfile",
                                   "A1.cer",
                                   "A1.keyprov"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(ListDirectory(dir.path()), kept);
  // Now that the second writer is gone too, its temporary goes with the next write.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
}

TEST(Files, TemporariesAreNamedAfterTheirWriter) {
  EXPECT_TRUE(IsTemporaryFileName(".tmp-123-abcdef"));
  EXPECT_TRUE(IsTemporaryFileName(".tmp-Xk3v9q"));
  EXPECT_FALSE(IsTemporaryFileName(".tmp-"));
  EXPECT_FALSE(IsTemporaryFileName("tmp-123-abcdef"));
  EXPECT_FALSE(IsTemporaryFileName("A1.cer"));
  // A writer killed after writing its temporary leaves one named after it.
  testing::ScratchDir dir;
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("QUILLMARK_TEST_CRASH_AT", "1", 1);
    WriteFileAtomically(dir.File("x"), AsBytes("data"), 0600);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 137);
  std::vector<std::string> left = ListDirectory(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".tmp-" + std::to_string(child) + "-", 0), 0u) << left[0];
  EXPECT_FALSE(IsRegularFile(dir.File("x")));
}

TEST(Home, OverrideThenEnvironmentAndCreatedPrivate) {
  testing::ScratchDir dir;
  std::string env_home = dir.File("env/home");
  ::setenv("QUILLMARK_HOME", env_home.c_str(), 1);
  EXPECT_EQ(QuillmarkHome(), env_home);
  struct stat st;
  ASSERT_EQ(::stat(env_home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  SetQuillmarkHome(dir.File("override/"));
  EXPECT_EQ(QuillmarkHome(), dir.File("override"));
  SetQuillmarkHome("");
  ::unsetenv("QUILLMARK_HOME");
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(QuillmarkHome(), dir.File("quillmark"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quillmark::platform
