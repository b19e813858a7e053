/*
 * Gives the dinner tests hands and eyes for running philosophers: it rewrites lines of the table
 * file and watches both that file and the pseudo-terminal output. The waits share pollUntil: a
 * lambda takes a fresh snapshot, compares it, and leaves it in a captured variable for the failure
 * message. In-place changes go through writeAt at multiples of kLineBytes, so they need a table
 * that writeTable or a program has already laid out. For output, take outputMark, then act, then
 * wait from that offset, or older text can satisfy the wait.
 */
#include "e2e/dinner_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "screen/screen_model.h"
#include "support/table_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLineBytes = kLineLength;
constexpr int kPollMillis = 10;

// Opens without O_CREAT or O_TRUNC, so the file must exist and the bytes around the written range
// stay as they are. A failed ASSERT leaves only this function; the caller runs on with the failure
// recorded.
void writeAt(const std::string& path, off_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << "cannot open " << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

void sleepMillis(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// Polls until the check holds or the time is up; false at the timeout.
bool pollUntil(const std::function<bool()>& check, int timeoutMs) {
  // A steady clock keeps the timeout right even if the system time is changed during a test.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the deadline is looked at, so the check runs at least once even with a
    // timeout of 0, and once more after the last sleep.
    if (check()) return true;
    if (Clock::now() >= deadline) return false;
    sleepMillis(kPollMillis);
  }
}

std::string tailOf(const std::string& output) {
  const size_t keep = 600;
  // The cut is made on raw bytes, before visible() rewrites them: 600 bytes are shown whole, of
  // 601 the last 600 follow the dots.
  return output.size() <= keep ? visible(output)
                               : "..." + visible(output.substr(output.size() - keep));
}

// The bars on both sides make blanks at the ends of a line show up in a failure message.
std::string shownLines(const std::vector<std::string>& lines) {
  std::string shown;
  for (const std::string& line : lines) shown += "\n  |" + line + "|";
  return shown.empty() ? "\n  (empty)" : shown;
}

enum class LockLines { kCompared, kAnyHolder, kIgnored };

// The bytes of a table file as they are compared: the number field of line 2, or both lock
// lines, blanked where they are not compared.
std::string comparedPart(std::string bytes, LockLines lock) {
  // Comparison starts at byte 122, the count line. A file that ends within the lock lines gives an
  // empty text, which cannot equal a table that has a count line.
  if (lock == LockLines::kIgnored)
    return bytes.size() < 2 * kLineBytes ? "" : bytes.substr(2 * kLineBytes);
  if (lock == LockLines::kAnyHolder && bytes.size() >= 2 * kLineBytes) {
    bytes.replace(kLineBytes, 10, 10, '?');
  }
  return bytes;
}

const char* lockNote(LockLines lock) {
  switch (lock) {
    case LockLines::kCompared:
      return "";
    case LockLines::kAnyHolder:
      return " (any holder in line 2)";
    case LockLines::kIgnored:
      return " (lock lines not compared)";
  }
  return "";
}

testing::AssertionResult waitForFile(const std::string& path, const Table& table, LockLines lock,
                                     int timeoutMs) {
  const std::string expected = comparedPart(tableText(table), lock);
  std::string bytes;
  auto holds = [&] {
    // Kept unmasked outside the lambda, so that the failure message shows the real lock lines of
    // the last read.
    bytes = readFile(path);
    return comparedPart(bytes, lock) == expected;
  };
  if (pollUntil(holds, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the table file did not become" << shownTable(tableText(table)) << "\nwithin "
         << timeoutMs << " ms" << lockNote(lock) << "; it holds" << shownTable(bytes);
}

}  // namespace

// ---- The table file ----

std::string tableText(const Table& table) {
  const std::vector<int32_t> seats(table.seats.begin(), table.seats.end());
  return tableText(table.blockCS, table.actId, table.philNr, seats, table.closed);
}

std::string shownTable(const std::string& bytes) {
  if (bytes.empty()) return "\n  (empty)";
  std::string shown;
  // substr stops at the end of the bytes, so a damaged file still prints: 130 bytes become pieces
  // of 61, 61 and 8.
  for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
    shown += "\n  " + visible(bytes.substr(at, kLineBytes));
  }
  return shown;
}

void writeTable(const std::string& path, const Table& table) {
  writeFile(path, tableText(table));
}

void setSeat(const std::string& path, int seat, int status) {
  // Two lock lines and the count line come first, so seat 2 starts at 61 * 5 = 305.
  writeAt(path, static_cast<off_t>(kLineBytes) * (3 + seat), seatLine(status, seat));
}

void setLock(const std::string& path, int blockCS, int actId) {
  // Both lines go out in one write, so the lock value and its holder change together.
  writeAt(path, 0, lockLine(blockCS) + holderLine(actId));
}

void setCount(const std::string& path, int philNr) {
  writeAt(path, 2 * kLineBytes, countLine(philNr));
}

void addSeat(const std::string& path, int seats, int status, int closed) {
  setCount(path, seats + 1);
  // With two seats, the new seat line lands at 305 over the old closed line, and the closed line
  // goes to 366, making the file one line longer.
  writeAt(path, static_cast<off_t>(kLineBytes) * (3 + seats),
          seatLine(status, seats) + closedLine(closed));
}

testing::AssertionResult waitForTable(const std::string& path, const Table& table, int timeoutMs) {
  return waitForFile(path, table, LockLines::kCompared, timeoutMs);
}

testing::AssertionResult waitForRestingTable(const std::string& path, const Table& table,
                                             int timeoutMs) {
  return waitForFile(path, table, LockLines::kAnyHolder, timeoutMs);
}

testing::AssertionResult waitForTableBelowLock(const std::string& path, const Table& table,
                                               int timeoutMs) {
  return waitForFile(path, table, LockLines::kIgnored, timeoutMs);
}

// ---- The window ----

std::vector<std::string> windowOf(const std::string& output) {
  // Everything before the last clear is gone from the window; start just before it, so that a
  // long output of access attempts is not drawn again and again.
  const size_t clear = output.rfind(kClearSequence);
  const std::string shown = clear == std::string::npos ? output : output.substr(clear);
  std::vector<std::string> lines = viewOf(shown, kWindowColumns, kWindowLines).lines;
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

testing::AssertionResult waitForWindow(PtySession& session, const std::vector<std::string>& lines,
                                       int timeoutMs) {
  std::vector<std::string> shown;
  auto holds = [&] {
    shown = windowOf(outputOf(session));
    return shown == lines;
  };
  if (pollUntil(holds, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the window did not show" << shownLines(lines) << "\nwithin " << timeoutMs
         << " ms; it shows" << shownLines(shown)
         << "\nthe output ends: " << tailOf(outputOf(session));
}

testing::AssertionResult waitForOutput(PtySession& session, const std::string& text, size_t from,
                                       int timeoutMs) {
  std::string output;
  auto seen = [&] {
    output = outputOf(session);
    // Searches everything from `from` again at each poll, so a text that arrives in two parts is
    // still found.
    return output.size() >= from && output.find(text, from) != std::string::npos;
  };
  if (pollUntil(seen, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << visible(text) << "\" not seen within " << timeoutMs
                                     << " ms; the output ends: " << tailOf(output);
}

size_t countInOutput(PtySession& session, const std::string& text, size_t from) {
  const std::string output = outputOf(session);
  size_t count = 0;
  // Goes on behind each match, so overlapping ones are not counted: "aa" stands twice in "aaaa".
  // The text must not be empty, or the search would never advance.
  for (size_t at = output.find(text, from); at != std::string::npos;
       at = output.find(text, at + text.size())) {
    count += 1;
  }
  return count;
}

testing::AssertionResult waitForCount(PtySession& session, const std::string& text, size_t from,
                                      size_t count, int timeoutMs) {
  size_t seen = 0;
  auto enough = [&] {
    seen = countInOutput(session, text, from);
    return seen >= count;
  };
  if (pollUntil(enough, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "\"" << visible(text) << "\" seen " << seen << " times, not " << count << ", within "
         << timeoutMs << " ms";
}

testing::AssertionResult outputInOrder(PtySession& session, size_t from,
                                       const std::vector<std::string>& texts) {
  // Looks at one snapshot and does not wait, so wait for the last text before calling this.
  const std::string output = outputOf(session);
  size_t at = from;
  for (const std::string& text : texts) {
    at = output.find(text, at);
    if (at == std::string::npos) {
      return testing::AssertionFailure()
             << "\"" << visible(text) << "\" not found in order; the "
             << "output from " << from
             << " ends: " << tailOf(output.substr(std::min(from, output.size())));
    }
    // Moves past the match, so a text listed twice must also stand twice in the output.
    at += text.size();
  }
  return testing::AssertionSuccess();
}

size_t outputMark(PtySession& session) {
  return outputOf(session).size();
}

std::vector<std::string> thinkingWindow(int index) {
  // The prefix covers the box's top left corner, which is why the first line has none.
  const std::string prefix = "[" + std::to_string(index) + "] ";
  return {prefix + "═══════════════╗", " ║ ICH DENKE NACH! ║", " ╚═════════════════╝"};
}

std::vector<std::string> eatingWindow(int index) {
  const std::string prefix = "[" + std::to_string(index) + "] ";
  return {prefix + "═════════╗", " ║ ICH ESSE! ║", " ╚═══════════╝"};
}

// ---- Philosophers ----

PtySession startPhilosopher(const TempTable& table, const std::string& program) {
  PtySession session = startInPty(programPath(program), {}, table.workDir);
  // The key is typed only after the banner has appeared. EXPECT is used because ASSERT cannot
  // return from a function with a result; after a timeout the session is still handed back.
  EXPECT_TRUE(waitForOutput(session, "Beendigung mit <Esc> )", 0, kPatience));
  typeKeys(session, " ");
  return session;
}

PtySession seatPhilosopher(const TempTable& table, const std::string& program, int index) {
  PtySession session = startPhilosopher(table, program);
  const std::string seated = "Ich habe den Index " + std::to_string(index) + "!";
  EXPECT_TRUE(waitForOutput(session, seated, 0, kPatience));
  // Taken before the key is sent, so the thinking box cannot be printed ahead of the mark and
  // missed.
  const size_t mark = outputMark(session);
  typeKeys(session, " ");
  EXPECT_TRUE(waitForOutput(session, "ICH DENKE NACH!", mark, kPatience));
  return session;
}

std::string exitOf(PtySession& session) {
  return exitText(waitForExit(session, kPatience));
}
