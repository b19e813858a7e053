// The tools' option reader: one table of rows, the arguments walked through it.
#include "posix/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The null pointer ends the list, as wordOption is given no length.
const char* const kColours[] = {"red", "green", nullptr};

// The fields a sample tool fills, and what it was given, as one line to compare.
struct Sample {
  bool quiet = false;
  std::string dir = "-";
  // Only a pointer is stored here, so the characters belong to someone else and must still exist
  // when line() runs; in the table test the arguments vector outlives that call.
  const char* path = "-";
  std::vector<std::string> works;
  // Within the allowed -2 to 12 but given by no case, so a 7 in the line means the field was left
  // alone.
  int count = 7;
  std::string colour = "-";
  // Outside the allowed 0 to 4, so an untouched pane cannot be mistaken for one that was read.
  int pane = -1;
  std::string socket = "-";
  std::vector<std::string> operands;

  // Every field goes into the line, so one comparison also shows that options not given changed
  // nothing. Each list item is followed by a comma: x, - and y give "x,-,y,".
  std::string line() const {
    std::string text = std::string(quiet ? "quiet" : "loud") + " dir=" + dir + " path=" + path +
                       " count=" + std::to_string(count) + " colour=" + colour +
                       " pane=" + std::to_string(pane) + " socket=" + socket + " works=";
    for (const std::string& work : works) text += work + ",";
    text += " operands=";
    for (const std::string& operand : operands) text += operand + ",";
    return text;
  }
};

struct Case {
  // Becomes part of the GoogleTest name, so it must be unique and made of letters, digits or
  // underscores, without spaces.
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  bool withOperands;                   // the table has a row for operands
  const char* expected;  // the sample's line when read, else "fault: " and the message
};

const char* const kDefaults =
    "loud dir=- path=- count=7 colour=- pane=-1 socket=- works= operands=";

// Both limits of a range are allowed: count accepts 12 and -2 and refuses 13 and -3. An option
// takes the next argument whatever it looks like, so "--dir --quiet" sets dir and leaves the
// sample loud. --pane takes two, which is why "sock" after "--pane 3" is no stray operand even
// without a row for operands.
const Case kCases[] = {
    {"Nothing", {}, true, kDefaults},
    {"EveryKind",
     {"--quiet", "--dir", "d", "--path", "p", "--count", "12", "--colour", "green", "--pane", "3",
      "sock", "--work", "a", "--work", "b"},
     false,
     "quiet dir=d path=p count=12 colour=green pane=3 socket=sock works=a,b, operands="},
    {"ALaterValueWins",
     {"--dir", "a", "--dir", "b"},
     false,
     "loud dir=b path=- count=7 colour=- pane=-1 socket=- works= operands="},
    {"AValueMayLookLikeAnOption",
     {"--dir", "--quiet"},
     false,
     "loud dir=--quiet path=- count=7 colour=- pane=-1 socket=- works= operands="},
    {"OperandsBetweenOptions",
     {"x", "--quiet", "-", "y"},
     true,
     "quiet dir=- path=- count=7 colour=- pane=-1 socket=- works= operands=x,-,y,"},
    {"TheLowestNumber",
     {"--count", "-2"},
     false,
     "loud dir=- path=- count=-2 colour=- pane=-1 socket=- works= operands="},
    {"UnknownOption", {"--quiet", "--loud"}, true, "fault: unknown argument '--loud'"},
    {"OperandWithoutItsRow", {"x"}, false, "fault: unknown argument 'x'"},
    {"MissingValue", {"--dir"}, false, "fault: --dir needs a value"},
    {"MissingSecondValue", {"--pane", "1"}, false, "fault: --pane needs a value"},
    {"NumberTooHigh", {"--count", "13"}, false, "fault: count 13 out of range"},
    {"NumberTooLow", {"--count", "-3"}, false, "fault: count -3 out of range"},
    {"NotANumber", {"--count", "12x"}, false, "fault: count 12x out of range"},
    {"EmptyNumber", {"--count", ""}, false, "fault: count  out of range"},
    {"HugeNumber",
     {"--count", "99999999999999999999"},
     false,
     "fault: count 99999999999999999999 out of range"},
    {"WordNotAllowed", {"--colour", "blue"}, false, "fault: no colour blue"},
    {"PaneOutOfRange", {"--pane", "5", "sock"}, false, "fault: --pane needs 0 to 4"},
};

class OptionsTable : public testing::TestWithParam<Case> {};

TEST_P(OptionsTable, FillsTheFieldsOrNamesTheFault) {
  Sample sample;
  // The rows point into sample, which therefore has to outlive the call to readOptions. In a
  // message, %s stands for the argument as it was typed, so "12x" appears unchanged.
  std::vector<Option> rows = {
      flagOption("--quiet", &sample.quiet),
      textOption("--dir", &sample.dir),
      argumentOption("--path", &sample.path),
      textsOption("--work", &sample.works),
      numberOption("--count", &sample.count, -2, 12, "count %s out of range"),
      wordOption("--colour", &sample.colour, kColours, "no colour %s"),
      withSecondText(numberOption("--pane", &sample.pane, 0, 4, "--pane needs 0 to 4"),
                     &sample.socket),
  };
  if (GetParam().withOperands) rows.push_back(operandsOption(&sample.operands));
  std::vector<std::string> arguments = GetParam().arguments;
  // The name goes in before any pointer is taken, because inserting moves the strings and would
  // leave argv dangling. Reading starts at index 1 and so skips it.
  arguments.insert(arguments.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  OptionFault fault;
  const bool read =
      readOptions(static_cast<int>(argv.size()), argv.data(), 1, rows.data(), rows.size(), &fault);
  // After a fault only the message is compared; whatever the sample holds by then is not checked
  // here.
  EXPECT_EQ(read ? sample.line() : "fault: " + fault.message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Operands may be limited to a few words; anything else is unknown.
TEST(Options, OperandsOfAFewWords) {
  const char* const programs[] = {"plain", "atomic", nullptr};
  std::vector<std::string> operands;
  const Option rows[] = {operandsOption(&operands, programs)};
  // Writable arrays, since argv holds char* and a string literal does not convert to that.
  char tool[] = "tool", plain[] = "plain", fancy[] = "fancy";
  char* argv[] = {tool, plain, fancy};
  OptionFault fault;
  EXPECT_FALSE(readOptions(3, argv, 1, rows, &fault));
  EXPECT_EQ(fault.kind, kUnknownArgument);
  EXPECT_EQ(fault.argument, "fancy");
  // The arguments are handled in order: "plain" was stored before "fancy" stopped the reading, and
  // a fault does not take back what was already filled in.
  EXPECT_EQ(operands, std::vector<std::string>{"plain"});
}

}  // namespace
