// The tools refuse a bad command line the way each always has: a line that names the fault (or
// the usage), and the tool's exit status, before anything is started.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/child_process.h"

namespace {

// The build has to define SYMPOSIUM_BIN_DIR as a string literal. As a std::string it can be joined
// with + to the literals and char pointers in the tests.
const std::string kBin = SYMPOSIUM_BIN_DIR;

struct BadCommandLine {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // Goes unquoted into a command that also holds a redirection, so blanks split arguments and
  // shell characters would take effect.
  const char* commandLine;  // the tool in the build folder, and its arguments
  int exitStatus;
  // Compared whole but without its line feed; further lines of the message may change freely.
  const char* firstLine;  // the first line of its standard error
};

// Expected for the faulty schedule and summary commands too: the comparison stops at the first
// line feed, and this line about run comes first.
const char* const kStressUsage =
    "usage: symposium-stress run --dir DIR --program PATH --name NAME [--watch PATH] [--timed]";
const char* const kHandOverUsage =
    "usage: symposium-handover [--times N] [--hold MS] [--bound MS] HOLDER_WORK WAITER_WORK";

// Neighbouring literals join without a line feed, so a message split over two rows here is still
// one expected line.
const BadCommandLine kBadCommandLines[] = {
    {"LabStepsZero", "symposium-lab --steps 0 plain", 1,
     "symposium-lab: --steps needs a number from 1 to 1000000"},
    {"LabUnknownProgram", "symposium-lab --program fancy --replay x", 1,
     "symposium-lab: unknown program 'fancy' (plain, starve or atomic)"},
    {"LabPaneOutOfRange", "symposium-lab --pane 5 socket", 1,
     "symposium-lab: --pane needs a philosopher from 0 to 4 and a socket"},
    {"LabPaneWithoutSocket", "symposium-lab --pane 1", 1, "symposium-lab: --pane needs a value"},
    {"LabStrayWord", "symposium-lab plain dinner", 1, "symposium-lab: unknown argument 'dinner'"},
    {"LabNothingToRun", "symposium-lab --dir x", 1,
     "symposium-lab: name a scenario (--replay FILE, --step FILE), an exercise or the "
     "philosophers' programs"},
    {"LabReplayWithPrograms", "symposium-lab --replay x plain", 1,
     "symposium-lab: a replay, a scenario stepped through and an exercise name their own "
     "philosophers"},
    {"LabCheckWithoutExercise", "symposium-lab --check x", 1,
     "symposium-lab: --check marks a solution of an exercise: name it with --exercise NAME"},
    {"LabKeptTraceWithoutPicture", "symposium-lab --from-trace t", 1,
     "symposium-lab: --from-trace draws a kept trace: it takes --svg OUT and nothing to run"},
    {"StressNoSeats", "symposium-stress schedule --seats 0 --seconds 1 --seed 1", 1, kStressUsage},
    {"StressSeedNoNumber", "symposium-stress schedule --seats 2 --seconds 1 --seed x", 1,
     kStressUsage},
    {"StressDirWithoutValue", "symposium-stress summary --dir", 1, kStressUsage},
    {"StressUnknownOption", "symposium-stress summary --dir d --fast", 1, kStressUsage},
    {"WatchUnknownOption", "symposium-watch --once --fast", 2,
     "symposium-watch: unbekannte Angabe '--fast' (Hilfe: symposium-watch --help)"},
    {"WatchTableWithoutValue", "symposium-watch --table", 2,
     "symposium-watch: unbekannte Angabe '--table' (Hilfe: symposium-watch --help)"},
    {"WatchOperand", "symposium-watch Sema.txt", 2,
     "symposium-watch: unbekannte Angabe 'Sema.txt' (Hilfe: symposium-watch --help)"},
    {"HandOverTimesZero", "symposium-handover --times 0 a b", 1, kHandOverUsage},
    {"HandOverOneFolder", "symposium-handover a", 1, kHandOverUsage},
    {"HandOverUnknownOption", "symposium-handover --fast a", 1, kHandOverUsage},
};

class BadCommandLines : public testing::TestWithParam<BadCommandLine> {};

TEST_P(BadCommandLines, AreRefusedBeforeAnythingStarts) {
  // With /dev/null as its input, a tool that wrongly starts and reads finds end of file at once
  // instead of waiting for a key.
  const Child tool = runCommand(kBin + "/" + GetParam().commandLine + " </dev/null", kPatience);
  // WEXITSTATUS means something only after a normal exit, so a tool ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(tool.status)) << tool.errors;
  EXPECT_EQ(WEXITSTATUS(tool.status), GetParam().exitStatus) << tool.errors;
  // Without a line feed find gives npos and substr takes the whole text; a silent tool yields "",
  // which matches no row.
  EXPECT_EQ(tool.errors.substr(0, tool.errors.find('\n')), GetParam().firstLine);
}

INSTANTIATE_TEST_SUITE_P(Tools, BadCommandLines, testing::ValuesIn(kBadCommandLines),
                         [](const testing::TestParamInfo<BadCommandLine>& info) {
                           return info.param.name;
                         });

// Help asked for before a fault wins over it; a fault before it does not.
TEST(WatchHelp, WinsOnlyWhenItComesFirst) {
  // The unknown --fast comes second here: status 0 shows that --help was acted on before it was
  // judged.
  const Child first = runCommand(kBin + "/symposium-watch --help --fast </dev/null", kPatience);
  EXPECT_EQ(WEXITSTATUS(first.status), 0);
  // Searching backwards from position 0 can match only at the very start, so 0 means the output
  // begins with the usage.
  EXPECT_EQ(first.output.rfind("Aufruf: symposium-watch", 0), 0u) << first.output;
  const Child later = runCommand(kBin + "/symposium-watch --fast --help </dev/null", kPatience);
  // The same status as for --fast in the WatchUnknownOption row: the later --help changes nothing.
  EXPECT_EQ(WEXITSTATUS(later.status), 2);
}

}  // namespace
