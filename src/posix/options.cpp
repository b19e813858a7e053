/*
 * Reads a command line through a table of rows, a row saying which field a value goes to and which
 * values it allows. The builders make the rows; readOptions then looks an argument up by name, and
 * either takeOption consumes the option with its values or takeOperand tries the nameless row.
 * takeValue checks and stores, and a refusal fills the fault and ends the reading. Rows hold bare
 * pointers, so the names, word lists and fields behind them must live until the reading is done.
 */
#include "posix/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---- Rows ----

Option flagOption(const char* name, bool* flag) {
  Option row;
  row.name = name;
  row.flag = flag;
  return row;
}

Option textOption(const char* name, std::string* text) {
  Option row;
  row.name = name;
  row.text = text;
  return row;
}

// Stores the argv pointer itself, not a copy, so the field is good for as long as argv is.
Option argumentOption(const char* name, const char** argument) {
  Option row;
  row.name = name;
  row.argument = argument;
  return row;
}

Option textsOption(const char* name, std::vector<std::string>* texts) {
  Option row;
  row.name = name;
  row.texts = texts;
  return row;
}

Option numberOption(const char* name, int* number, long lowest, long highest, const char* refusal) {
  Option row;
  row.name = name;
  row.number = number;
  row.lowest = lowest;
  row.highest = highest;
  row.refusal = refusal;
  return row;
}

Option wordOption(const char* name, std::string* text, const char* const* words,
                  const char* refusal) {
  Option row = textOption(name, text);
  row.words = words;
  row.refusal = refusal;
  return row;
}

// Works on a copy of the row and returns it, so it can wrap another builder's result. The second
// value is stored without a check.
Option withSecondText(Option row, std::string* second) {
  row.secondText = second;
  return row;
}

// The null name is what rowNamed looks for when an argument matches no option.
Option operandsOption(std::vector<std::string>* texts, const char* const* words) {
  Option row = textsOption(nullptr, texts);
  row.words = words;
  return row;
}

// ---- Numbers ----

bool readWholeNumber(const std::string& text, long lowest, long highest, long* value) {
  // strtol would read an empty text as 0 with end on the terminator, which the test below would
  // accept.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long number = strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || number < lowest || number > highest) return false;
  *value = number;
  return true;
}

bool readWholeNumber(const std::string& text, int lowest, int highest, int* value) {
  long number = 0;
  if (!readWholeNumber(text, static_cast<long>(lowest), static_cast<long>(highest), &number))
    return false;
  *value = static_cast<int>(number);
  return true;
}

// ---- Reading ----

namespace {

// The first match wins. A null name asks for the operands' row, and nameless rows are kept away
// from strcmp.
const Option* rowNamed(const Option* rows, size_t rowCount, const char* name) {
  for (size_t i = 0; i < rowCount; ++i)
    if (name == nullptr ? rows[i].name == nullptr
                        : rows[i].name != nullptr && strcmp(rows[i].name, name) == 0)
      return &rows[i];
  return nullptr;
}

bool isOneOf(const char* const* words, const std::string& value) {
  for (; *words != nullptr; ++words)
    if (value == *words) return true;
  return false;
}

bool refuse(OptionFaultKind kind, const std::string& argument, std::string message,
            OptionFault* fault) {
  fault->kind = kind;
  fault->argument = argument;
  fault->message = std::move(message);
  return false;
}

// The row's refusal, with the value where it says "%s".
bool refuseValue(const Option& row, const std::string& argument, const std::string& value,
                 OptionFault* fault) {
  std::string message = row.refusal != nullptr ? row.refusal : argument + " cannot be " + value;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, value);
  return refuse(kValueRefused, argument, message, fault);
}

// A value of the row into its field; false when the row does not allow it.
bool takeValue(const Option& row, const char* value) {
  // A number row ends here; the other kinds pass the word list first, so a refused word changes no
  // field.
  if (row.number != nullptr) return readWholeNumber(value, row.lowest, row.highest, row.number);
  if (row.words != nullptr && !isOneOf(row.words, value)) return false;
  if (row.text != nullptr) *row.text = value;
  if (row.argument != nullptr) *row.argument = value;
  if (row.texts != nullptr) row.texts->push_back(value);
  return true;
}

// An argument no row names: an operand, when the rows take this one.
bool takeOperand(const Option* rows, size_t rowCount, const char* argument, OptionFault* fault) {
  const Option* operands = rowNamed(rows, rowCount, nullptr);
  const bool looksLikeOption = strncmp(argument, "--", 2) == 0;
  // takeValue comes last because it stores. An operand outside the word list falls through to the
  // unknown argument below, not to the row's refusal.
  if (operands != nullptr && !looksLikeOption && takeValue(*operands, argument)) return true;
  return refuse(kUnknownArgument, argument, std::string("unknown argument '") + argument + "'",
                fault);
}

// The option at argv[*at] and its values; *at is left at its last value.
bool takeOption(const Option& row, int argc, char** argv, int* at, OptionFault* fault) {
  const std::string option = argv[*at];
  if (row.flag != nullptr) {
    *row.flag = true;
    return true;
  }
  const int values = row.secondText != nullptr ? 2 : 1;
  // With argc 5, an option at 4 that takes one value gives 4 + 1 >= 5: its value is missing.
  if (*at + values >= argc) return refuse(kMissingValue, option, option + " needs a value", fault);
  const char* value = argv[++*at];
  if (row.secondText != nullptr) *row.secondText = argv[++*at];
  return takeValue(row, value) || refuseValue(row, option, value, fault);
}

}  // namespace

bool readOptions(int argc, char** argv, int first, const Option* rows, size_t rowCount,
                 OptionFault* fault) {
  // takeOption moves at on to the option's last value, so ++at lands on the next argument.
  for (int at = first; at < argc; ++at) {
    const Option* row = rowNamed(rows, rowCount, argv[at]);
    const bool taken = row == nullptr ? takeOperand(rows, rowCount, argv[at], fault)
                                      : takeOption(*row, argc, argv, &at, fault);
    if (!taken) return false;
  }
  return true;
}
