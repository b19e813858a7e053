// The tools' plumbing on real descriptors, files and folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "posix/files.h"
#include "posix/signals.h"
#include "support/temp_table.h"

namespace {

// More than a pipe holds: the writer is cut short, the reader gets it in pieces.
TEST(WholeReadsAndWrites, CarryAMegabyteThroughAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  const pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    _exit(writeAll(ends[1], sent) ? 0 : 1);
  }
  close(ends[1]);
  std::string got(sent.size(), '\0');
  EXPECT_TRUE(readAll(ends[0], &got[0], got.size()));
  EXPECT_TRUE(got == sent);
  char more = 0;
  EXPECT_FALSE(readAll(ends[0], &more, 1)) << "the end of the pipe is no byte";
  close(ends[0]);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WholeFiles, AreReadWholeOrNotAtAll) {
  TableFolder folder;
  const std::string path = folder.table.datDir + "/bytes";
  writeFile(path, std::string(10000, 'x') + "end");
  std::string bytes = "stale";
  EXPECT_TRUE(readWholeFile(path, &bytes));
  EXPECT_EQ(bytes, std::string(10000, 'x') + "end");
  EXPECT_FALSE(readWholeFile(folder.table.datDir + "/missing", &bytes));
  EXPECT_EQ(bytes, "");
  // A link is followed unless asked not to.
  const std::string link = folder.table.datDir + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(readWholeFile(link, &bytes));
  EXPECT_FALSE(readWholeFile(link, &bytes, static_cast<size_t>(-1), true));
}

TEST(WholeFiles, TheRestOfAStream) {
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  fputs("first line\nsecond line\n", stream);
  fseek(stream, 11, SEEK_SET);
  EXPECT_EQ(readRestOfStream(stream), "second line\n");
  fclose(stream);
}

// The folder is made where TMPDIR says, and its removal takes everything in it but never what
// a link inside points at.
TEST(TemporaryFolders, AreMadeInTmpdirAndRemovedWithoutFollowingLinks) {
  TableFolder outside;
  const std::string kept = outside.table.datDir + "/kept";
  writeFile(kept, "mine");
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", outside.table.workDir.c_str(), 1);
  std::string folder;
  std::string error;
  const bool made = makeTemporaryFolder("symposium-test", &folder, &error);
  if (before != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(folder.rfind(outside.table.workDir + "/symposium-test.", 0), 0u) << folder;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(mkdir((folder + "/deeper").c_str(), 0700), 0);
  writeFile(folder + "/deeper/file", "x");
  ASSERT_EQ(symlink(outside.table.datDir.c_str(), (folder + "/deeper/out").c_str()), 0);
  removeFolderTree(folder);
  EXPECT_FALSE(fileExists(folder));
  EXPECT_EQ(readFile(kept), "mine");
}

TEST(SignalDescriptor, HoldsASignalUntilRead) {
  sigset_t before;
  const int fd = openSignalDescriptor({SIGUSR1, SIGUSR2}, &before);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(nextSignal(fd), 0);
  raise(SIGUSR2);  // blocked: it waits in the descriptor instead of ending the test
  EXPECT_EQ(nextSignal(fd), SIGUSR2);
  EXPECT_EQ(nextSignal(fd), 0);
  close(fd);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
