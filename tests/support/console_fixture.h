// The console's keyboard and window in tests that run it in this very process: pipes and
// pseudo-terminals in their place, and a fixture that gives the console its usual descriptors
// back after each test, also when an assertion ends the test early.
//
//   TEST_F(ConsoleTest, ...) {
//     KeyLine line = openKeyPipe();
//     useConsoleDescriptors(line.consoleFd, 1);
//     typeBytes(line.typingFd, "q");
//     EXPECT_EQ(readKey(), 'q');
//   }  // the line closes with its scope, the console's descriptors in TearDown
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "console/console.h"

class ConsoleTest : public testing::Test {
 protected:
  void TearDown() override { useConsoleDescriptors(0, 1); }
};

// A keyboard for the console: the console reads consoleFd, the test types into typingFd.
// Both close when the line leaves scope.
struct KeyLine {
  int consoleFd = -1;  // given to the console as its input (or output, for a terminal window)
  int typingFd = -1;   // the test writes key bytes here (and reads a terminal window's output)

  KeyLine() = default;
  KeyLine(int console, int typing) : consoleFd(console), typingFd(typing) {}
  KeyLine(KeyLine&& other) noexcept;
  KeyLine& operator=(KeyLine&& other) noexcept;
  KeyLine(const KeyLine&) = delete;
  KeyLine& operator=(const KeyLine&) = delete;
  ~KeyLine();
};

KeyLine openKeyPipe();

// The console reads the slave side, set up as startConsole would (no line editing, no echo),
// and the test types into the master side as a terminal window does.
KeyLine openKeyTerminal();

void closeFd(int* fd);
void closeKeyLine(KeyLine* line);  // closes both ends now

void typeBytes(int fd, const std::string& bytes);

// Reads from fd until the bytes read contain `wanted` or timeoutMillis pass; returns all bytes.
std::string readUntil(int fd, const std::string& wanted, int timeoutMillis);

// Runs a statement with the console printing into a pipe and returns the bytes it printed;
// the console has its usual descriptors (0 and 1) again afterwards.
std::string capturedOutput(const std::function<void()>& statement);

std::string repeated(const std::string& piece, int times);

int64_t millisSince(std::chrono::steady_clock::time_point start);
