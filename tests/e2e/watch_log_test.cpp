// symposium-watch --log during a real dinner of two symposium-plain philosophers, A and B, each in
// a pseudo-terminal of its own: the log holds the states of the dinner's road in their order, and
// counts one meal for each.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The first log line from `from` on that holds text, or -1.
int findLine(const std::vector<std::string>& lines, const std::string& text, int from) {
  for (int at = from; at < static_cast<int>(lines.size()); ++at) {
    if (lines[static_cast<size_t>(at)].find(text) != std::string::npos) return at;
  }
  return -1;
}

class WatchLog : public testing::Test {
 protected:
  void SetUp() override {
    table_ = makeTempTable();
    logPath_ = table_.root + "/watch.log";
  }
  void TearDown() override { removeTempTable(table_); }

  // Waits until the log holds text; the failure shows the log.
  testing::AssertionResult waitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    do {
      if (readFile(logPath_).find(text) != std::string::npos) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return testing::AssertionFailure() << "the log never said \"" << text << "\":\n"
                                       << readFile(logPath_);
  }

  // A philosopher from its start to the thinking box, seated at the given index.
  PtySession seat(int index) {
    PtySession philosopher = startInPty(programPath("symposium-plain"), {}, table_.workDir);
    EXPECT_TRUE(waitForText(philosopher, "Beendigung mit <Esc> )", kPatience));
    typeKeys(philosopher, "x");
    EXPECT_TRUE(
        waitForText(philosopher, "Ich habe den Index " + std::to_string(index) + "!", kPatience));
    const size_t from = outputOf(philosopher).size();
    typeKeys(philosopher, "x");
    EXPECT_TRUE(waitForText(philosopher, "ICH DENKE NACH!", kPatience, from));
    return philosopher;
  }

  // Types a key and waits for what it leads to in that window.
  void press(PtySession& philosopher, const std::string& key, const std::string& shown) {
    const size_t from = outputOf(philosopher).size();
    typeKeys(philosopher, key);
    EXPECT_TRUE(waitForText(philosopher, shown, kPatience, from));
  }

  TempTable table_;
  std::string logPath_;
};

TEST_F(WatchLog, FollowsTheRoadOfADinnerOfTwo) {
  PtySession watch = startInPty(std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch",
                                {"--log", logPath_}, table_.workDir);
  ASSERT_TRUE(waitForLog("kein Tisch"));

  PtySession a = seat(0);
  ASSERT_TRUE(waitForLog("Diner: offen | Philosophen: 1 | Platz 0: denkt"));
  PtySession b = seat(1);
  ASSERT_TRUE(
      waitForLog("Diner: offen | Philosophen: 2 | Platz 0: denkt, Mahlzeiten 0 | Platz 1: denkt"));

  press(a, "x", "ICH ESSE!");
  ASSERT_TRUE(waitForLog("Platz 0: isst, Mahlzeiten 1 | Platz 1: denkt"));
  typeKeys(b, "x");  // B grows hungry and waits for the forks A holds
  ASSERT_TRUE(waitForLog("Platz 0: isst, Mahlzeiten 1 | Platz 1: hungrig"));
  press(a, "x", "ICH DENKE NACH!");
  EXPECT_TRUE(waitForText(b, "ICH ESSE!", kPatience));
  ASSERT_TRUE(waitForLog("Platz 0: denkt, Mahlzeiten 1 | Platz 1: isst, Mahlzeiten 1"));
  press(a, "\x1b", "Diner beendet!");
  ASSERT_TRUE(waitForLog("Diner: endet | Philosophen: 1 | Platz 0: leer"));
  press(b, "x", "Diner beendet!");
  ASSERT_TRUE(waitForLog("Diner: kein Diner | Philosophen: 0"));

  // The road, in order; states the watch may have caught in between are passed over.
  const std::vector<std::string> road = {
      "kein Tisch",
      "Diner: offen | Philosophen: 1 | Platz 0: denkt, Mahlzeiten 0",
      "Diner: offen | Philosophen: 2 | Platz 0: denkt, Mahlzeiten 0 | Platz 1: denkt, Mahlzeiten 0",
      "Diner: geschlossen fuer Neue | Philosophen: 2 | Platz 0: isst, Mahlzeiten 1 | Platz 1: "
      "denkt, Mahlzeiten 0",
      "Diner: geschlossen fuer Neue | Philosophen: 2 | Platz 0: isst, Mahlzeiten 1 | Platz 1: "
      "hungrig, Mahlzeiten 0",
      "Diner: geschlossen fuer Neue | Philosophen: 2 | Platz 0: denkt, Mahlzeiten 1 | Platz 1: "
      "isst, Mahlzeiten 1",
      "Diner: endet | Philosophen: 1 | Platz 0: leer, Mahlzeiten 1",
      "Diner: kein Diner | Philosophen: 0",
  };
  const std::vector<std::string> lines = linesOf(readFile(logPath_));
  int at = 0;
  for (const std::string& state : road) {
    at = findLine(lines, state, at);
    ASSERT_GE(at, 0) << "not in order: " << state << "\n" << readFile(logPath_);
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Mahlzeiten 2"), std::string::npos) << "a meal counted twice: " << line;
    EXPECT_EQ(line.find("essen zugleich"), std::string::npos) << line;
  }
  EXPECT_EQ(std::string(lines.front(), 0, 2), "20") << "each line begins with its time stamp";
}

}  // namespace
