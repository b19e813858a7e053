// symposium-watch keeps the moments it saw: crafted table files one after another, and what the
// window and the log still say once the moment is over.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/pty_session.h"
#include "support/table_text.h"
#include "support/temp_table.h"
#include "support/traced_process.h"

namespace {

class WatchEvents : public testing::Test {
 protected:
  void SetUp() override {
    table = makeTempTable();
    logPath = table.root + "/watch.log";
  }
  void TearDown() override { removeTempTable(table); }

  // The next state of the table in one step, as no reader can see it half written: a torn
  // reading between two states would stand between an ending and its overwriting.
  void writeTable(const std::string& bytes) {
    const std::string next = table.datDir + "/next";
    writeFile(next, bytes);
    ASSERT_EQ(rename(next.c_str(), table.tablePath.c_str()), 0);
  }

  // In a window of 80 by 24, so that no line of the events is cut.
  PtySession startWatch() {
    const std::string watch = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch";
    return startInPty("/bin/sh",
                      {"-c", "stty cols 80 rows 24 && exec '" + watch + "' --table '" +
                                 table.tablePath + "' --log '" + logPath + "'"},
                      table.workDir);
  }

  testing::AssertionResult waitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    do {
      if (readFile(logPath).find(text) != std::string::npos) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return testing::AssertionFailure() << "the log never said \"" << text << "\":\n"
                                       << readFile(logPath);
  }

  // What the window shows now, once it shows text.
  std::string screenWith(PtySession& watch, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    std::string screen;
    do {
      screen = screensOf(watch).back();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the window never showed \"" << text << "\":\n" << visible(screen);
    return screen;
  }

  TempTable table;
  std::string logPath;
};

// Two neighbours eat together for a moment, then an ending is overwritten: both stay on the
// screen, counted, after the table has moved on, and the log has their beginnings and ends.
TEST_F(WatchEvents, KeepsNeighboursEatingAndALostEndingAfterTheyAreOver) {
  writeTable(tableText(0, 0, {0, 0, 0}, 1));
  PtySession watch = startWatch();
  ASSERT_TRUE(waitForLog("Platz 2: denkt"));

  writeTable(tableText(0, 1, {0, 2, 2}, 1));
  ASSERT_TRUE(waitForLog("Ereignis: Plaetze 1 und 2 essen zugleich\n"));
  writeTable(tableText(0, 1, {0, 2, 0}, 1));
  ASSERT_TRUE(waitForLog("Ereignis vorbei: Plaetze 1 und 2 essen zugleich, "));

  writeTable(tableText(0, 1, {0, 0, 0}, 2));
  ASSERT_TRUE(waitForLog("Diner: endet"));
  writeTable(tableText(0, 2, {0, 0, 1}, 1));
  ASSERT_TRUE(waitForLog("Ereignis: Ende ueberschrieben, zuletzt Platz 2\n"));

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several redraws later
  const std::string screen = screenWith(watch, "Gesehen: Nachbarn essen 1, Ende weg 1, Sperre 0");
  const size_t ending = screen.find(" Ende ueberschrieben, ");
  const size_t overlap = screen.find(" Plaetze 1 und 2 essen zugleich, ");
  EXPECT_NE(ending, std::string::npos) << visible(screen);
  EXPECT_NE(overlap, std::string::npos) << visible(screen);
  EXPECT_LT(ending, overlap) << "the newest first";
  EXPECT_EQ(screen.find("zugleich, seit"), std::string::npos) << "over: " << visible(screen);
  EXPECT_EQ(screen.find("! Nachbarn"), std::string::npos) << "the table has moved on";
}

// A lock held by a stopped process: counted once, shown with its holder while it goes on, and
// over, with how long it stood, when the lock moves.
TEST_F(WatchEvents, KeepsALockThatStoodTooLong) {
  writeTable(tableText(1, 1, {0, 1}, 1));
  const timeval old[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
  ASSERT_EQ(utimes(table.tablePath.c_str(), old), 0);
  PtySession watch = startWatch();
  ASSERT_TRUE(waitForLog("Ereignis: Sperre von Platz 1 steht\n"));
  screenWith(watch, "Sperre von Platz 1 steht, seit ");

  writeTable(tableText(0, 1, {0, 0}, 1));
  ASSERT_TRUE(waitForLog("Ereignis vorbei: Sperre von Platz 1 steht, "));
  const std::string screen = screenWith(watch, "Gesehen: Nachbarn essen 0, Ende weg 0, Sperre 1");
  EXPECT_NE(screen.find(" Sperre von Platz 1 steht, 1"), std::string::npos)
      << "about ten seconds: " << visible(screen);
}

// A process that a tracer holds with the table open, as the lab's gate or a debugger holds a
// philosopher in the middle of its access, holds the lock for as long as the tracer likes: the
// watch names it once, not as a stale lock. Once it is gone, nobody explains the lock that is
// left, and it is stale.
TEST_F(WatchEvents, NamesTheProcessATracerHoldsInPlaceOfAStaleLock) {
  writeTable(tableText(1, 1, {0, 1}, 1));
  PtySession watch = startWatch();
  ASSERT_TRUE(waitForLog("Sperre: gesperrt von Platz 1"));
  TracedProcess held = stopWithFileOpen(table.tablePath);
  ASSERT_GT(held.pid, 0) << "no child in a tracing stop";
  const std::string process = "Prozess " + std::to_string(held.pid);

  // Over 5 s of an unchanged lock, from the watch's own readings.
  ASSERT_TRUE(waitForLog("Ereignis: Sperre von Platz 1: " + process +
                         " angehalten (Labor oder Debugger)\n"));
  screenWith(watch, "! Sperre gehalten: " + process + " ist angehalten (Labor oder Debugger)");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // many readings later
  std::string log = readFile(logPath);
  EXPECT_EQ(log.find("Ereignis:"), log.rfind("Ereignis:")) << "once per hold:\n" << log;
  EXPECT_EQ(log.find("angehalten?"), std::string::npos) << log;
  EXPECT_EQ(log.find("steht"), std::string::npos) << log;
  EXPECT_EQ(screensOf(watch).back().find("angehalten?"), std::string::npos);

  endTracedProcess(held);
  ASSERT_TRUE(waitForLog("Ereignis vorbei: Sperre von Platz 1: " + process));
  ASSERT_TRUE(waitForLog("Ereignis: Sperre von Platz 1 steht\n"));
  const std::string screen = screenWith(watch, "! Sperre ueber 5 s unveraendert: angehalten?");
  EXPECT_EQ(screen.find(process + " ist angehalten"), std::string::npos) << visible(screen);
}

// A seat that stays hungry while each of its neighbours begins two meals starves: counted on
// the screen, an event in the list and the log.
TEST_F(WatchEvents, CountsASeatThatStarves) {
  writeTable(tableText(0, 0, {0, 1, 0, 0}, 1));
  PtySession watch = startWatch();
  ASSERT_TRUE(waitForLog("Platz 1: hungrig"));
  for (int meal = 1; meal <= 2; ++meal) {
    writeTable(tableText(0, 0, {2, 1, 2, 0}, 1));
    ASSERT_TRUE(waitForLog("Platz 2: isst, Mahlzeiten " + std::to_string(meal)));
    if (meal == 1) {
      writeTable(tableText(0, 0, {0, 1, 0, 0}, 1));
      ASSERT_TRUE(waitForLog("Platz 2: denkt, Mahlzeiten 1"));
    }
  }
  ASSERT_TRUE(waitForLog("Ereignis: Platz 1 verhungert\n"));
  const std::string screen = screenWith(watch, "Gesehen: verhungert 1");
  EXPECT_NE(screen.find(" Platz 1 verhungert"), std::string::npos) << visible(screen);
}

}  // namespace
