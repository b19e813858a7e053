// symposium-watch live in a terminal of 40 columns by 10 lines, narrower than its lines, and on
// terminals that know no sequences: what the window shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screen/screen_model.h"
#include "support/pty_session.h"
#include "support/table_text.h"
#include "support/temp_table.h"

namespace {

const std::string kWatch = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch";

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class WatchLive : public testing::Test {
 protected:
  void SetUp() override { writeFile(folder_.table.tablePath, tableText(0, 1, {0, 0}, 0)); }

  // In one step, as the watch would otherwise see the file empty for a moment and show that too.
  void replaceTable(const std::string& bytes) {
    const std::string next = folder_.table.root + "/next.txt";
    writeFile(next, bytes);
    ASSERT_EQ(rename(next.c_str(), folder_.table.tablePath.c_str()), 0);
  }

  TableFolder folder_;
};

// Lines of 44 columns in a window of 40: cut, with a mark, instead of wrapping and pushing the
// title out of the window.
TEST_F(WatchLive, CutsLinesWiderThanTheWindowWithAMark) {
  PtySession watch = startInPty(kWatch, {}, folder_.table.workDir);
  ASSERT_TRUE(waitForText(watch, "q: Ende", kPatience));
  const WindowView shown = viewOf(screensOf(watch).back(), kWindowColumns, kWindowLines);
  ASSERT_GE(shown.lines.size(), 8u) << windowText(shown);
  EXPECT_EQ(shown.lines[0], "Tafel: ../dat/Sema.txt");
  EXPECT_EQ(shown.lines[3], "Platz  Status    Mahlz.    Hunger  laen~");
  EXPECT_EQ(shown.lines[4], "    0  denkt          0     0.0 s      ~");
  EXPECT_EQ(shown.lines[6], "Gesehen: Nachbarn essen 0, Ende weg 0, ~");  // the events kept
  EXPECT_EQ(shown.lines[7], "q: Ende");
  for (const std::string& line : shown.lines) EXPECT_LE(line.size(), 40u) << line;
  typeKeys(watch, "q");
  EXPECT_EQ(exitText(waitForExit(watch, kPatience)), "exit 0");
}

// TERM=dumb or no TERM at all: no colour, no clearing, every frame below the one before, and a
// new frame only when the table changed, not at every tick of its clock.
TEST_F(WatchLive, WritesPlainFramesOneAfterAnotherOnADumbTerminal) {
  struct Terminal {
    const char* name;
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  const std::vector<Terminal> terminals = {
      {"TERM=dumb", kWatch, {}, {"TERM=dumb"}},
      {"no TERM", "/usr/bin/env", {"-u", "TERM", kWatch}, {}},
  };
  for (const Terminal& terminal : terminals) {
    SCOPED_TRACE(terminal.name);
    writeFile(folder_.table.tablePath, tableText(0, 1, {0, 0}, 0));
    PtySession watch =
        startInPty(terminal.path, terminal.arguments, folder_.table.workDir, terminal.environment);
    ASSERT_TRUE(waitForText(watch, "q: Ende", kPatience));
    usleep(400 * 1000);  // four ticks of the watch's clock
    EXPECT_EQ(countOf(outputOf(watch), "Tafel: "), 1u) << visible(outputOf(watch));

    replaceTable(tableText(0, 1, {0, 1}, 1));
    ASSERT_TRUE(waitForText(watch, "hungrig", kPatience));
    typeKeys(watch, "q");
    EXPECT_EQ(exitText(waitForExit(watch, kPatience)), "exit 0");
    const std::string output = outputOf(watch);
    EXPECT_EQ(countOf(output, "Tafel: "), 2u) << visible(output);
    EXPECT_LT(output.find("    1  denkt"), output.find("    1  hungrig")) << visible(output);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << visible(output);
  }
}

// A window closed while the hang-up signal does not reach the program (started in another
// session, or with the signal ignored, as here): the watch ends as a philosopher does, instead
// of drawing on into a terminal that is gone.
TEST_F(WatchLive, EndsLikeAPhilosopherWhenItsTerminalIsGoneWithoutAHangUpSignal) {
  struct Case {
    const char* name;
    std::string program;
    std::string shown;  // once the window shows it, the terminal goes
    const char* end;
  };
  const Case cases[] = {
      {"symposium-watch", kWatch, "q: Ende", "exit 0"},
      {"symposium-plain", programPath("symposium-plain"), "Beendigung mit <Esc> )", "exit 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableFolder folder;  // the philosopher leaves the table it sat down at behind
    PtySession session =
        startInPty("/bin/sh", {"-c", "trap '' HUP; exec \"$0\"", c.program}, folder.table.workDir);
    ASSERT_TRUE(waitForText(session, c.shown, kPatience));
    ASSERT_TRUE(hangUpTerminal(session));
    EXPECT_EQ(exitText(waitForExit(session, kPatience)), c.end);
  }
}

}  // namespace
