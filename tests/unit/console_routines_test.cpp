// showBox and waitTimed, driven through pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"

namespace {

// Runs a statement with the console writing into a pipe and returns the bytes it wrote.
template <typename Statement>
std::string capturedOutput(Statement statement) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  useConsoleDescriptors(0, fds[1]);
  statement();
  close(fds[1]);
  std::string bytes;
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  useConsoleDescriptors(0, 1);
  return bytes;
}

TEST(ShowBox, FramesTheTextBehindTheFourCharacterPrefix) {
  std::string shown = capturedOutput([] { printText("[2] "); showBox("ICH ESSE!"); });
  EXPECT_EQ(shown,
            "[2] \u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n\r"
            " \u2551 ICH ESSE! \u2551 \n"
            " \u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D\n\r");
}

}  // namespace
