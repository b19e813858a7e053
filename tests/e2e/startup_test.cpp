// Start-up of each program in a pseudo-terminal: the banner, the key that goes on, the prepared
// window, and a terminal left as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

struct Build {
  const char* name;     // for the test's name
  const char* program;  // the built program
  const char* words;    // its three switch word groups, as they follow "Version: "
};

const Build kBuilds[] = {
    {"plain", "symposium-plain", " Ohne Atomisierung / Ohne Timer / Ohne Verhungern"},
    {"starve", "symposium-starve", " Ohne Atomisierung / Ohne Timer / Mit Verhungern"},
    {"atomic", "symposium-atomic", " Mit Atomisierung / Mit Timer / Ohne Verhungern"},
};

void PrintTo(const Build& build, std::ostream* out) {
  *out << build.name;
}

const char kPrompt[] = "(mit bel. Taste weiter / Beendigung mit <Esc> )";

// What the key at the banner brings: the window cleared, then sized.
const std::string kPrepared = std::string(kClearSequence) + kSizeSequence;

// The banner after its attribution line, as the terminal passes it on (ONLCR: "\n" -> "\r\n").
std::string bannerAfterAttribution(const Build& build) {
  return std::string("\r\n\rLoesungsansatz zum Problem der dinierenden Philosophen") +
         "\r\n\r(OHNE Konsistenz-Ueberpruefung von 'Sema.txt'!)" + "\r\n\rVersion: " + build.words +
         "\r\n\r\n\r" + kPrompt;
}

bool isPlainAsciiLine(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Each case in a fresh table folder, the program started in work/ beside dat/.
class StartUp : public testing::Test {
 protected:
  void TearDown() override { removeTempTable(table); }

  PtySession start(const Build& build, const std::vector<std::string>& args = {}) {
    return startInPty(programPath(build.program), args, table.workDir);
  }

  TempTable table = makeTempTable();
};

// ---- Each build ----

class EachBuild : public StartUp, public testing::WithParamInterface<Build> {};

TEST_P(EachBuild, ShowsItsBannerAndPreparesTheWindowOnlyAfterAKey) {
  PtySession s = start(GetParam());
  ASSERT_TRUE(waitForText(s, kPrompt, kPatience));
  std::string banner = outputOf(s);
  std::string rest = bannerAfterAttribution(GetParam());
  ASSERT_GT(banner.size(), 3 + rest.size()) << visible(banner);
  EXPECT_EQ(banner.substr(0, 3), "\r\n\r");
  EXPECT_TRUE(isPlainAsciiLine(banner.substr(3, banner.size() - 3 - rest.size())))
      << visible(banner);
  EXPECT_EQ(visible(banner.substr(banner.size() - rest.size())), visible(rest));

  // At the banner the process has not taken a seat, and its window stays as it is.
  EXPECT_FALSE(waitForText(s, kClearSequence, 300));
  EXPECT_FALSE(fileExists(table.tablePath));

  typeKeys(s, "a");
  ASSERT_TRUE(waitForText(s, kSizeSequence, kPatience));
  EXPECT_EQ(visible(outputOf(s).substr(0, banner.size() + kPrepared.size())),
            visible(banner + kPrepared));
}

TEST_P(EachBuild, IgnoresItsArguments) {
  PtySession bare = start(GetParam());
  PtySession given = start(GetParam(), {"--help", "-v", "3", "two words", ""});
  for (PtySession* s : {&bare, &given}) {
    ASSERT_TRUE(waitForText(*s, kPrompt, kPatience));
    typeKeys(*s, "a");
    ASSERT_TRUE(waitForText(*s, kPrepared, kPatience));
  }
  std::string expected = outputOf(bare);
  std::string got = outputOf(given);
  size_t prepared = expected.find(kPrepared) + kPrepared.size();
  EXPECT_EQ(visible(got.substr(0, prepared)), visible(expected.substr(0, prepared)));
}

// Keys are read one at a time, without echo: output processing stays, so "\n" still returns
// the carriage.
TEST_P(EachBuild, NeitherEchoesNorWaitsForEnterAtTheBanner) {
  PtySession s = start(GetParam());
  ASSERT_TRUE(waitForText(s, kPrompt, kPatience));
  termios modes = terminalModes(s);
  EXPECT_EQ(modes.c_lflag & ECHO, 0u);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  EXPECT_EQ(modes.c_iflag & ICRNL, 0u);
  EXPECT_EQ(modes.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));

  size_t bannerEnd = outputOf(s).size();
  typeKeys(s, "#");
  ASSERT_TRUE(waitForText(s, kSizeSequence, kPatience));
  EXPECT_EQ(outputOf(s).find('#', bannerEnd), std::string::npos) << visible(outputOf(s));
}

INSTANTIATE_TEST_SUITE_P(Programs, EachBuild, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& info) {
                           return std::string(info.param.name);
                         });

// ---- Each build and key: any key at the banner goes on, Esc included ----

struct Key {
  const char* name;
  const char* bytes;
};

const Key kKeys[] = {
    {"Esc", "\x1b"},         // ends a dinner, but not the banner
    {"CtrlC", "\x03"},       // a key like any other while the key read waits
    {"Enter", "\r"},         // 13, since the terminal no longer turns it into a line feed
    {"Blank", " "},          // a plain character
    {"Up", "\x1b[A"},        // an extended key: its first code goes on
    {"Umlaut", "\xc3\xa4"},  // one key of two bytes
};

void PrintTo(const Key& key, std::ostream* out) {
  *out << key.name;
}

class EachBuildAndKey : public StartUp,
                        public testing::WithParamInterface<std::tuple<Build, Key>> {};

// Ctrl+C is a key only once the key read waits (before that it interrupts, as it should), and
// the prompt is printed just before the read begins: wait until the terminal says so.
testing::AssertionResult waitUntilKeyReadWaits(PtySession& s) {
  for (int waited = 0; waited < kPatience; waited += 5) {
    if (terminalModes(s).c_cc[VINTR] == _POSIX_VDISABLE) return testing::AssertionSuccess();
    usleep(5000);
  }
  return testing::AssertionFailure() << "the key read never began";
}

TEST_P(EachBuildAndKey, GoesOnAfterTheKey) {
  PtySession s = start(std::get<0>(GetParam()));
  ASSERT_TRUE(waitForText(s, kPrompt, kPatience));
  ASSERT_TRUE(waitUntilKeyReadWaits(s));
  std::string banner = outputOf(s);
  typeKeys(s, std::get<1>(GetParam()).bytes);
  ASSERT_TRUE(waitForText(s, kPrepared, kPatience));
  EXPECT_EQ(visible(outputOf(s).substr(0, banner.size() + kPrepared.size())),
            visible(banner + kPrepared));
}

INSTANTIATE_TEST_SUITE_P(Programs, EachBuildAndKey,
                         testing::Combine(testing::ValuesIn(kBuilds), testing::ValuesIn(kKeys)),
                         [](const testing::TestParamInfo<std::tuple<Build, Key>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- Each build and way out: the terminal's settings come back ----

struct WayOut {
  const char* name;
  int signal;            // sent at the banner; 0: the program dines alone and ends the dinner
  const char* expected;  // how the program ends
};

const WayOut kWaysOut[] = {
    {"EndsTheDinner", 0, "exit 1"},
    {"SIGTERM", SIGTERM, "signal 15"},
    {"SIGINT", SIGINT, "signal 2"},
    {"SIGHUP", SIGHUP, "signal 1"},
    {"SIGQUIT", SIGQUIT, "signal 3"},
};

void PrintTo(const WayOut& way, std::ostream* out) {
  *out << way.name;
}

class EachBuildAndWayOut : public StartUp,
                           public testing::WithParamInterface<std::tuple<Build, WayOut>> {};

TEST_P(EachBuildAndWayOut, LeavesTheTerminalAsItFoundIt) {
  const WayOut& way = std::get<1>(GetParam());
  PtySession s = start(std::get<0>(GetParam()));
  ASSERT_TRUE(waitForText(s, kPrompt, kPatience));
  if (way.signal != 0) {
    sendSignal(s, way.signal);
  } else {
    typeKeys(s, "a");
    ASSERT_TRUE(waitForText(s, "Ich habe den Index 0!", kPatience));
    typeKeys(s, "a");
    ASSERT_TRUE(waitForText(s, "ICH DENKE NACH!", kPatience));
    typeKeys(s, "\x1b");
    ASSERT_TRUE(waitForText(s, "Diner beendet!", kPatience));
    typeKeys(s, "a");
  }
  EXPECT_EQ(exitText(waitForExit(s, kPatience)), way.expected);
  EXPECT_EQ(terminalSettings(s), s.program->settingsAtStart);
}

INSTANTIATE_TEST_SUITE_P(Programs, EachBuildAndWayOut,
                         testing::Combine(testing::ValuesIn(kBuilds), testing::ValuesIn(kWaysOut)),
                         [](const testing::TestParamInfo<std::tuple<Build, WayOut>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
