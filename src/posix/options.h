// The tools' command lines, read through a table of their options.
//
// Each tool lists its options as rows that point at the fields they fill; one reader walks the
// arguments, looks each one up and fills its field, and stops at the first argument it cannot
// take. How a tool answers a bad argument (one line, a usage, an exit status) stays its own.
//
//   LabOptions options;
//   const Option table[] = {
//       textOption("--dir", &options.dir),
//       numberOption("--steps", &options.steps, 1, 1000000, "--steps needs a number ..."),
//       flagOption("--json", &options.json),
//   };
//   OptionFault fault;
//   if (!readOptions(argc, argv, 1, table, &fault)) ...  // fault.message says what is wrong
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One row: an option's name, and the field its value goes to. A row without a name takes the
// operands, the arguments that are no option.
struct Option {
  const char* name = nullptr;                 // "--seats"; nullptr: the operands
  bool* flag = nullptr;                       // set when the option is given
  std::string* text = nullptr;                // its value as it stands
  const char** argument = nullptr;            // its value where it stands in argv
  std::vector<std::string>* texts = nullptr;  // a value each time it is given
  int* number = nullptr;                      // a whole number from lowest to highest
  long lowest = 0;                            // the smallest number allowed
  long highest = 0;                           // the largest number allowed
  const char* const* words = nullptr;         // the values allowed, ending in nullptr
  std::string* secondText = nullptr;          // a second value that follows the first
  const char* refusal = nullptr;              // the fault of a value not allowed; a "%s"
                                              // in it stands for the value
};

enum OptionFaultKind {
  kNoFault,
  kUnknownArgument,  // no row has its name, and the operands' row does not take it
  kMissingValue,     // the last argument, and its option takes a value
  kValueRefused,     // a number out of range or not a number, a word not allowed
};

struct OptionFault {
  OptionFaultKind kind = kNoFault;
  std::string argument;  // the argument refused: the option, or the operand
  std::string message;   // "unknown argument 'x'", "--dir needs a value", or the row's refusal
};

// ---- Rows ----

Option flagOption(const char* name, bool* flag);
Option textOption(const char* name, std::string* text);
Option argumentOption(const char* name, const char** argument);
Option textsOption(const char* name, std::vector<std::string>* texts);
Option numberOption(const char* name, int* number, long lowest, long highest, const char* refusal);
Option wordOption(const char* name, std::string* text, const char* const* words,
                  const char* refusal);
// The row, followed by a second value into second ("--pane K SOCKET").
Option withSecondText(Option row, std::string* second);
// The operands, each one of words when words is set. Any other, and any argument that begins
// with "--" but names no option, is an unknown argument.
Option operandsOption(std::vector<std::string>* texts, const char* const* words = nullptr);

// ---- Reading ----

// Reads argv[first..argc-1] through the rows. False at the first argument that cannot be taken,
// with the fault; the fields of the arguments before it are filled.
bool readOptions(int argc, char** argv, int first, const Option* rows, size_t rowCount,
                 OptionFault* fault);

template <size_t kRows>
bool readOptions(int argc, char** argv, int first, const Option (&rows)[kRows],
                 OptionFault* fault) {
  return readOptions(argc, argv, first, rows, kRows, fault);
}

// A whole decimal number from lowest to highest (as strtol reads one, and nothing after it).
bool readWholeNumber(const std::string& text, long lowest, long highest, long* value);
bool readWholeNumber(const std::string& text, int lowest, int highest, int* value);
