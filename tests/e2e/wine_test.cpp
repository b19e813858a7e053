// The Windows programs, cross-built, run under Wine in the same pseudo-terminals of 40 columns
// by 10 lines as the native ones: the banners, a philosopher alone, and a dinner of a Windows
// and a Linux philosopher at one table file; and once without any console.
//
// Wine starts once for the whole run: its prefix lives in this run's own temporary folder and
// its server is kept alive until the end, so a program starts in a moment instead of building a
// prefix. Wine's console draws its screen buffer into the terminal, so what a program shows is
// read from the window model, never from the raw bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_session.h"
#include "screen/screen_model.h"
#include "support/table_text.h"
#include "support/temp_table.h"
#include "table/table_values.h"

namespace {

using Lines = std::vector<std::string>;

std::string wineRoot;  // this run's temporary folder: the Wine prefix lives inside

// ---- Wine for the run ----

// Making a prefix can take minutes on a loaded machine.
bool succeeds(const std::string& command) {
  const Child run = runCommand(command, 60 * kPatience);
  const bool ok = exitText(run.status) == "exit 0";
  if (!ok) {
    fprintf(stderr, "wine tests: \"%s\" failed (%s)\n%s%s", command.c_str(),
            exitText(run.status).c_str(), run.output.c_str(), run.errors.c_str());
  }
  return ok;
}

// A prefix of its own, with no Mono or Gecko offered and no debug chatter in the windows. The
// server that makes the prefix is let go, and a second one, kept until the end of the run,
// boots it again: a prefix made under a server that stays on ends up with two service
// managers, and once the first programs have gone, every command interpreter started for cls
// or mode waits ten seconds for a service that never comes.
bool startWine() {
  char pattern[] = "/tmp/symposium-wine-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  wineRoot = pattern;
  setenv("WINEPREFIX", (wineRoot + "/prefix").c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");  // no window of Wine's own ever opens
  // Wine's console writes into the terminal in the locale's character set: in the C locale
  // every box-drawing character would come out as '?'.
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string wine = SYMPOSIUM_WINE;
  const std::string server = SYMPOSIUM_WINESERVER;
  return succeeds(wine + " wineboot -i >/dev/null 2>&1") && succeeds(server + " -w") &&
         succeeds(server + " -p") && succeeds(wine + " wineboot >/dev/null 2>&1");
}

// Ends every process of this run's prefix (no other prefix is touched) and removes the folder.
void stopWine() {
  if (wineRoot.rfind("/tmp/symposium-wine-", 0) != 0) return;
  succeeds(std::string(SYMPOSIUM_WINESERVER) + " -k");
  succeeds(std::string(SYMPOSIUM_WINESERVER) + " -w");
  succeeds("rm -rf '" + wineRoot + "'");
}

// ---- Programs and windows ----

std::string windowsProgram(const std::string& program) {
  return std::string(SYMPOSIUM_WINDOWS_BIN_DIR) + "/" + program + ".exe";
}

PtySession startUnderWine(const std::string& program, const std::string& workDir) {
  return startInPty(SYMPOSIUM_WINE, {windowsProgram(program)}, workDir);
}

PtySession startNative(const std::string& program, const std::string& workDir) {
  return startInPty(programPath(program), {}, workDir);
}

WindowView windowOf(PtySession& session) {
  return viewOf(outputOf(session), kWindowColumns, kWindowLines);
}

// Waits until the window shows the text (its lines joined by "\n"); a failure shows the window.
testing::AssertionResult waitForWindow(PtySession& session, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
  for (;;) {
    const std::string shown = windowText(windowOf(session));
    if (shown.find(text) != std::string::npos) return testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > deadline) {
      return testing::AssertionFailure()
             << "the window never showed \"" << text << "\"; it shows:\n"
             << shown;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What a console shows for text printed into it, "\n" taking the cursor to the next line.
Lines shownText(const std::string& printed) {
  std::string bytes;
  for (char c : printed) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return transcriptOf(viewOf(bytes, kWindowColumns, kWindowLines));
}

// Waits until the table file holds the status at the seat, as a line of its own.
testing::AssertionResult waitForSeat(const TempTable& table, int seat, int status) {
  const std::string line = seatLine(status, seat);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
  for (;;) {
    const std::string bytes = readFile(table.tablePath);
    if (bytes.find(line) != std::string::npos) return testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > deadline) {
      return testing::AssertionFailure()
             << "seat " << seat << " never had status " << status << "; the table holds:\n"
             << bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The four lines that the last philosopher of a dinner leaves for the next one.
std::string emptyTable(int lastSeat) {
  return lockLine(0) + holderLine(lastSeat) + countLine(0) + closedLine(-1);
}

const char* const kPrompt = "<Esc> )";  // the end of the banner's last line, as it wraps
const char* const kAnyKey = "x";
const char* const kEsc = "\x1b";

// Banner, seat message, thinking: the start that every philosopher of these tests makes.
void sitDown(PtySession& session, int seat) {
  ASSERT_TRUE(waitForWindow(session, kPrompt));
  typeKeys(session, kAnyKey);
  ASSERT_TRUE(waitForWindow(session, "Ich habe den Index " + std::to_string(seat) + "!"));
  typeKeys(session, kAnyKey);
  ASSERT_TRUE(waitForWindow(session, "ICH DENKE NACH!"));
}

// Waits until the window shows the text, then holds it to be all the window shows.
void expectWindow(PtySession& session, const std::string& text) {
  ASSERT_TRUE(waitForWindow(session, text));
  EXPECT_EQ(windowText(windowOf(session)), text);
}

std::string repeated(const std::string& piece, int times) {
  std::string pieces;
  for (int i = 0; i < times; ++i) pieces += piece;
  return pieces;
}

// "ICH DENKE NACH!" framed behind the prefix of seat 0, as the window shows it.
std::string thinkingBox() {
  return "[0] " + repeated("\u2550", 15) + "\u2557\n \u2551 ICH DENKE NACH! \u2551\n \u255A" +
         repeated("\u2550", 17) + "\u255D";
}

const char* const kLastToLeave =
    "[0] Philosophen dinieren nie allein!\n[0] Diner beendet!\n\n(weiter mit bel. Taste)";

// A philosopher alone: thinking, then hungry and alone, it ends the dinner and leaves. A key
// ends the thinking, or with the timer its three seconds do.
void dineAlone(PtySession& session, bool timed) {
  ASSERT_NO_FATAL_FAILURE(sitDown(session, 0));
  ASSERT_NO_FATAL_FAILURE(expectWindow(session, thinkingBox()));
  const auto thinkingSeen = std::chrono::steady_clock::now();
  if (!timed) typeKeys(session, kAnyKey);
  ASSERT_NO_FATAL_FAILURE(expectWindow(session, kLastToLeave));
  if (timed) {
    EXPECT_GE(std::chrono::steady_clock::now() - thinkingSeen, std::chrono::milliseconds(2500))
        << "thinking lasts three seconds";
  }
  typeKeys(session, kAnyKey);
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 1");
}

// ---- The tests ----

struct BannerCase {
  const char* program;
  const char* version;
};

TEST(UnderWine, EachProgramShowsItsBanner) {
  const BannerCase cases[] = {
      {"symposium-plain", " Ohne Atomisierung / Ohne Timer / Ohne Verhungern"},
      {"symposium-starve", " Ohne Atomisierung / Ohne Timer / Mit Verhungern"},
      {"symposium-atomic", " Mit Atomisierung / Mit Timer / Ohne Verhungern"},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.program);
    TableFolder folder;
    const TempTable& table = folder.table;
    PtySession session = startUnderWine(c.program, table.workDir);
    ASSERT_TRUE(waitForWindow(session, kPrompt));
    EXPECT_EQ(transcriptOf(windowOf(session)),
              shownText(std::string("\n\rSymposium - ein Philosoph am runden Tisch"
                                    "\n\rLoesungsansatz zum Problem der dinierenden Philosophen"
                                    "\n\r(OHNE Konsistenz-Ueberpruefung von 'Sema.txt'!)"
                                    "\n\rVersion: ") +
                        c.version + "\n\n\r(mit bel. Taste weiter / Beendigung mit <Esc> )"));
    EXPECT_FALSE(fileExists(table.tablePath)) << "the banner takes no seat";
    endSession(session);
  }
}

struct AloneCase {
  const char* program;
  bool timed;  // thinking ends by itself after three seconds, not by a key
};

TEST(UnderWine, APhilosopherAloneLeavesTheTableAsTheLinuxBuildDoes) {
  const AloneCase cases[] = {{"symposium-plain", false}, {"symposium-atomic", true}};
  for (const AloneCase& c : cases) {
    SCOPED_TRACE(c.program);
    TableFolder nativeFolder;
    const TempTable& native = nativeFolder.table;
    {
      SCOPED_TRACE("the Linux build");
      PtySession linuxAlone = startNative(c.program, native.workDir);
      dineAlone(linuxAlone, c.timed);
      EXPECT_EQ(readFile(native.tablePath), emptyTable(0));
    }
    TableFolder folder;
    const TempTable& table = folder.table;
    {
      SCOPED_TRACE("the Windows build under Wine");
      PtySession windowsAlone = startUnderWine(c.program, table.workDir);
      dineAlone(windowsAlone, c.timed);
      EXPECT_EQ(readFile(table.tablePath), readFile(native.tablePath));
    }
  }
}

// With its input and output redirected, as in a script, a program has no console: every key
// read is Esc at once, the frame goes out as its code page 437 bytes (the C runtime's text
// mode adds a CR to every line feed), and neither cls nor mode writes anything.
TEST(UnderWine, WithoutAConsoleTheFrameIsItsCodePageBytes) {
  TableFolder folder;
  const TempTable& table = folder.table;
  const std::string shownPath = table.root + "/shown";
  const std::string command = "cd '" + table.workDir + "' && timeout 120 " + SYMPOSIUM_WINE + " '" +
                              windowsProgram("symposium-plain") + "' </dev/null >'" + shownPath +
                              "' 2>'" + table.root + "/errors'";
  const int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  const std::string shown = readFile(shownPath);
  const std::string frame = "[0] " + repeated("\xCD", 15) +
                            "\xBB\r\n\r \xBA ICH DENKE NACH! \xBA \r\n \xC8" +
                            repeated("\xCD", 17) + "\xBC\r\n\r";
  EXPECT_NE(shown.find(frame), std::string::npos) << visible(shown);
  const std::string closing =
      "[0] Philosophen dinieren nie allein!\r\n[0] Diner beendet!\r\n\r\n(weiter mit bel. "
      "Taste)\r\n";
  EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), closing.size())), closing)
      << visible(shown);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << visible(shown);
  EXPECT_EQ(readFile(table.tablePath), emptyTable(0));
}

// A key ends thinking: hungry, with no neighbour eating, the philosopher eats.
void keyToEat(PtySession& session, const TempTable& table, int seat) {
  typeKeys(session, kAnyKey);
  ASSERT_TRUE(waitForWindow(session, "ICH ESSE!")) << "the table holds:\n"
                                                   << readFile(table.tablePath);
  EXPECT_TRUE(waitForSeat(table, seat, kEating));
}

// A key ends eating: the philosopher thinks again.
void keyToThink(PtySession& session, const TempTable& table, int seat) {
  typeKeys(session, kAnyKey);
  ASSERT_TRUE(waitForWindow(session, "ICH DENKE NACH!"));
  EXPECT_TRUE(waitForSeat(table, seat, kThinking));
}

// Seat 0 under Wine, seat 1 native: they eat in turn, each reading what the other wrote, and Esc
// in the native one ends the dinner for both. Wine's console does not deliver a lone Esc to
// _getch, so Esc goes to the Linux philosopher. Each philosopher eats while the other thinks:
// a philosopher hungry while its neighbour stops eating would poll the table during the
// neighbour's accesses, and the lock, which is two file operations by design, can then be left
// held in the name of the one who has gone back to thinking.
TEST(UnderWine, AWindowsAndALinuxPhilosopherDineAtOneTable) {
  TableFolder folder;
  const TempTable& table = folder.table;
  PtySession windows = startUnderWine("symposium-plain", table.workDir);
  ASSERT_NO_FATAL_FAILURE(sitDown(windows, 0));
  PtySession native = startNative("symposium-plain", table.workDir);
  ASSERT_NO_FATAL_FAILURE(sitDown(native, 1));

  ASSERT_NO_FATAL_FAILURE(keyToEat(windows, table, 0));
  ASSERT_NO_FATAL_FAILURE(keyToThink(windows, table, 0));
  ASSERT_NO_FATAL_FAILURE(keyToEat(native, table, 1));
  ASSERT_NO_FATAL_FAILURE(keyToThink(native, table, 1));
  ASSERT_NO_FATAL_FAILURE(keyToEat(windows, table, 0));

  typeKeys(native, kEsc);  // while it thinks: the dinner ends, and it leaves first
  ASSERT_NO_FATAL_FAILURE(expectWindow(native, "[1] Diner beendet!\n\n(weiter mit bel. Taste)"));
  typeKeys(native, kAnyKey);
  EXPECT_EQ(exitText(waitForExit(native, kPatience)), "exit 1");

  typeKeys(windows, kAnyKey);  // done eating: it finds the dinner ending and leaves, the last one
  ASSERT_NO_FATAL_FAILURE(expectWindow(windows, kLastToLeave));
  typeKeys(windows, kAnyKey);
  EXPECT_EQ(exitText(waitForExit(windows, kPatience)), "exit 1");
  EXPECT_EQ(readFile(table.tablePath), emptyTable(0));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!startWine()) {
    stopWine();
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  stopWine();
  return result;
}
