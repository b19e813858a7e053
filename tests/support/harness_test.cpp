// The harness itself, driven with /bin/sh so that its faults do not pass for the programs'
// faults: children without a terminal, and sessions in a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

PtySession startShell(const std::string& script, const std::vector<std::string>& args = {},
                      const std::string& workDir = "/", const std::vector<std::string>& env = {}) {
  // With sh -c, the word after the script becomes $0, so the fixed "sh" fills that place and the
  // caller's args begin at $1.
  std::vector<std::string> shellArgs{"-c", script, "sh"};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return startInPty("/bin/sh", shellArgs, workDir, env);
}

// True when the process is gone or only a zombie waiting for its new parent to reap it.
bool processGone(const std::string& pid) {
  // The state letter follows the command name, which stands in parentheses and may contain some
  // itself. Hence the search for the last ')': in "4711 (sleep) Z 1 ..." it finds the one before "
  // Z ". An empty text counts as gone.
  std::string stat = readFile("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// Waits until the process is gone; false if it is still there after kPatience.
bool goesAway(const std::string& pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
  while (!processGone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Looked at once more after the loop, so a process that went during the last sleep still counts
  // as gone.
  return processGone(pid);
}

// The pid a shell printed as "child:<pid>:".
std::string childPid(const std::string& output) {
  // The 6 skips "child:" itself. In "child:4711:" the number starts at 6 and the next colon is at
  // 10, which leaves four characters. Callers must first wait for the colon that ends the number,
  // or they may get only part of it.
  size_t at = output.find("child:") + 6;
  return output.substr(at, output.find(':', at) - at);
}

// ---- Without a terminal ----

TEST(Child, ReportsExitCodesSignalsAndStillRunningWithOutputAndErrorsApart) {
  const Child exits = runCommand("printf out; printf err >&2; exit 3");
  EXPECT_EQ(exitText(exits.status), "exit 3");
  EXPECT_EQ(exits.output, "out");
  EXPECT_EQ(exits.errors, "err");
  // $$ is the shell's own pid, so the shell dies by SIGTERM, number 15, and never gets to exit
  // with a code.
  EXPECT_EQ(exitText(runCommand("kill -TERM $$").status), "signal 15");
  // exec puts sleep in the shell's place, so the process waited for is sleep itself and no second
  // one is left behind.
  Child sleeps = startCommand("exec sleep 100");
  EXPECT_EQ(waitForExit(sleeps, 100), kStillRunning);
  EXPECT_FALSE(isRunning(sleeps)) << "a child still running at the deadline is killed";
}

TEST(Child, ReadsItsKeysFromThePipeOrAFileAndRunsInItsFolder) {
  const TableFolder scope;
  writeFile(scope.table.workDir + "/keys", "from a file");
  Child typed = startProgram({"/bin/sh", "-c", "pwd; cat"}, scope.table.workDir);
  sendKeys(typed, "typed");
  // cat ends only at the end of its input; with the keys left open the wait below would run out.
  closeKeys(typed);
  EXPECT_EQ(exitText(waitForExit(typed, kPatience)), "exit 0");
  EXPECT_EQ(typed.output, scope.table.workDir + "\ntyped");
  Child fromFile = startProgram({"/bin/cat"}, "", scope.table.workDir + "/keys");
  EXPECT_EQ(exitText(waitForExit(fromFile, kPatience)), "exit 0");
  EXPECT_EQ(fromFile.output, "from a file");
}

TEST(Child, RunsAPieceOfTheTestWithItsConsoleOnThePipes) {
  Child piece = startChild([] {
    if (readKey() == 'a') printText("got a");
  });
  // Two keys go in but the piece reads one, so the 'b' must still be in the pipe when keysNotTaken
  // looks.
  sendKeys(piece, "ab");
  EXPECT_TRUE(waitForOutput(piece, "got a", kPatience));
  // This code shows that the piece came back from its function and was not ended by a signal or an
  // exit of its own.
  EXPECT_EQ(exitText(waitForExit(piece, kPatience)), "exit " + std::to_string(kPieceReturned));
  EXPECT_EQ(keysNotTaken(piece), "b");
}

TEST(Child, LeavingScopeKillsEverythingTheChildStarted) {
  std::string grandchild;
  {
    // $! is the pid of the sleep in the background, and wait keeps the shell alive so that leaving
    // the scope has something to kill.
    Child shell = startCommand("sleep 1000 & echo \"child:$!:\"; wait");
    ASSERT_TRUE(waitForOutput(shell, ":\n", kPatience));
    grandchild = childPid(shell.output);
    // Without this check a sleep that never ran would make the last expectation pass for nothing.
    ASSERT_FALSE(processGone(grandchild));
  }
  EXPECT_TRUE(goesAway(grandchild)) << "sleep " << grandchild << " outlived its child";
}

// ---- In a pseudo-terminal ----

TEST(PtySession, RunsInTheWorkingDirectoryWithArgumentsEnvironmentAndWindowSize) {
  const TableFolder scope;
  const TempTable& table = scope.table;
  // stty size prints lines before columns, hence "10 40" for a window 40 wide. The quotes around
  // $1 and the brackets show that "two words" arrived as one argument.
  PtySession s = startShell("printf '[%s|%s|%s|%s]' \"$(pwd)\" \"$1\" \"$WORD\" \"$(stty size)\"",
                            {"two words"}, table.workDir, {"WORD=extra"});
  EXPECT_TRUE(waitForText(s, "[" + table.workDir + "|two words|extra|10 40]", kPatience));
  EXPECT_EQ(exitText(waitForExit(s, kPatience)), "exit 0");
}

TEST(PtySession, TypedBytesReachTheProgramAndOutputGrowsFromAnOffset) {
  PtySession s = startShell("read line; echo \"got:$line\"; read line; echo \"got:$line\"");
  // The terminal turns the carriage return into the newline that read waits for, as it does for
  // the Enter key.
  typeKeys(s, "first\r");
  ASSERT_TRUE(waitForText(s, "got:first\r\n", kPatience));
  // The wait above includes the line end, so the mark lies behind the whole first answer and the
  // next search cannot find it again.
  size_t mark = outputOf(s).size();
  EXPECT_FALSE(waitForText(s, "got:first", 50, mark));
  typeKeys(s, "second\r");
  EXPECT_TRUE(waitForText(s, "got:second", kPatience, mark));
}

TEST(PtySession, ReportsExitCodesSignalsAndStillRunning) {
  PtySession exits = startShell("exit 3");
  PtySession killsItself = startShell("kill -TERM $$");
  PtySession sleeps = startShell("exec sleep 100");
  EXPECT_EQ(exitText(waitForExit(exits, kPatience)), "exit 3");
  EXPECT_EQ(exitText(waitForExit(killsItself, kPatience)), "signal 15");
  EXPECT_EQ(waitForExit(sleeps, 100), kStillRunning);
  EXPECT_TRUE(sendSignal(sleeps, SIGHUP));
  // sleep took the shell's place through exec and has the default action for SIGHUP, so it dies by
  // signal 1.
  EXPECT_EQ(exitText(waitForExit(sleeps, kPatience)), "signal 1");
  EXPECT_EQ(exitText(waitForExit(sleeps, 0)), "signal 1");  // asked again, same answer
}

TEST(PtySession, FailsEveryWaitWhenTheProgramCannotStart) {
  PtySession s = startInPty("/nonexistent/program", {}, "/");
  // The fork succeeds here and only the exec fails, so there is a child with an exit code, and its
  // message arrives as ordinary output.
  EXPECT_EQ(exitText(waitForExit(s, kPatience)), "exit 127");
  EXPECT_TRUE(waitForText(s, "cannot start the program", kPatience));
}

TEST(PtySession, DrainsOutputSoAChattyProgramNeverStalls) {
  PtySession s = startShell("head -c 1000000 /dev/zero | tr '\\0' x; printf end");
  ASSERT_EQ(exitText(waitForExit(s, 3 * kPatience)), "exit 0");
  std::string output = outputOf(s);  // complete once the end is known
  // One million x and the three letters of "end". No newline is printed, so the terminal adds no
  // carriage returns to the count.
  EXPECT_EQ(output.size(), 1000003u);
  EXPECT_EQ(output.substr(output.size() - 3), "end");
}

TEST(PtySession, SplitsTheOutputIntoScreensAtEveryClear) {
  PtySession s = startShell("printf 'one\\033[H\\033[2J\\033[3Jtwo\\033[H\\033[2J\\033[2Jthree'");
  ASSERT_EQ(exitText(waitForExit(s, kPatience)), "exit 0");
  // A clear without ESC[3J is not the programs' clear and does not split.
  std::vector<std::string> expected{"one", "two\x1b[H\x1b[2J\x1b[2Jthree"};
  EXPECT_EQ(screensOf(s), expected);
  // An output that ends with a clear has an empty last screen: the window is blank at that moment.
  EXPECT_EQ(splitScreens(std::string("a") + kClearSequence), (std::vector<std::string>{"a", ""}));
}

TEST(PtySession, EndingTheSessionKillsEverythingTheProgramStarted) {
  // A shell running a script has no job control, so the sleep stays in the shell's process group
  // and the kill of that group reaches it.
  PtySession s = startShell("sleep 1000 & echo \"child:$!:\"; wait");
  ASSERT_TRUE(waitForText(s, ":\r\n", kPatience));
  const std::string child = childPid(outputOf(s));
  ASSERT_FALSE(processGone(child));
  endSession(s);
  EXPECT_TRUE(goesAway(child)) << "sleep " << child << " outlived its session";
}

TEST(PtySession, RunsSeveralSessionsAtOnce) {
  std::vector<PtySession> sessions;
  for (int i = 0; i < 6; ++i)
    sessions.push_back(startShell("read line; echo \"$1=$line\"", {std::to_string(i)}));
  // Typed in the reverse order of the starts, so keys or output that went to the wrong session
  // would show: session 4 has to print "4=key4".
  for (int i = 5; i >= 0; --i) typeKeys(sessions[i], "key" + std::to_string(i) + "\r");
  for (int i = 0; i < 6; ++i) {
    std::string expected = std::to_string(i) + "=key" + std::to_string(i);
    EXPECT_TRUE(waitForText(sessions[i], expected, kPatience));
    EXPECT_EQ(exitText(waitForExit(sessions[i], kPatience)), "exit 0");
  }
}

TEST(PtySession, ReadsTheTerminalSettingsAsSttyWritesThem) {
  // stty -g runs before the change, and "changed" is printed after it, so once that word is seen
  // the new settings are in force. The sleep keeps the program alive while they are read.
  PtySession s = startShell("stty -g; stty -echo -icanon; echo changed; exec sleep 100");
  ASSERT_TRUE(waitForText(s, "changed", kPatience));
  // What stty -g printed on the untouched terminal is what the session saw before the start.
  const std::string& before = s.program->settingsAtStart;
  // The 2 takes in the "\r\n" after the settings, which proves that the printed line ends there
  // and is not merely longer text with the same beginning.
  EXPECT_EQ(outputOf(s).substr(0, before.size() + 2), before + "\r\n");
  EXPECT_NE(terminalSettings(s), s.program->settingsAtStart);
  termios modes = terminalModes(s);
  EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
  sendSignal(s, SIGTERM);
  EXPECT_EQ(exitText(waitForExit(s, kPatience)), "signal 15");
  EXPECT_EQ(terminalModes(s).c_lflag & ECHO, 0u);  // still readable once the program is gone
}

}  // namespace
