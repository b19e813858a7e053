// Reading exercises, and the words for a goal reached or not.
#include "lab/exercise.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lab/trace_words.h"
#include "posix/options.h"

namespace {

// The casts matter because the character tests are undefined for a negative char. Capitals, dots
// and slashes are refused, so a name such as ".." cannot lead out of the folder.
bool isNameCharacter(char c) {
  return islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) ||
         c == '-';
}

bool isProgram(const std::string& name) {
  return name == "plain" || name == "starve" || name == "atomic";
}

// The path an exercise is read from: a name stays inside the exercises folder.
bool exercisePath(const std::string& nameOrPath, const std::string& folder, std::string* path,
                  std::string* error) {
  // One slash anywhere makes it a path, used as given without the folder: "./mine" is read from
  // the current directory.
  if (nameOrPath.find('/') != std::string::npos) {
    *path = nameOrPath;
    return true;
  }
  // all_of holds for an empty string, so emptiness is tested separately; otherwise the path would
  // be the folder itself.
  if (nameOrPath.empty() || !std::all_of(nameOrPath.begin(), nameOrPath.end(), isNameCharacter)) {
    *error = "unknown exercise '" + nameOrPath + "' (a name of exercises/, or a path with a /)";
    return false;
  }
  *path = folder + "/" + nameOrPath;
  return true;
}

// One "key value" line of an exercise file; false with why for a line it does not know.
bool readExerciseLine(const std::string& key, const std::string& value, Exercise* exercise,
                      std::string* why) {
  if (key == "philosophers") {
    std::istringstream in(value);
    std::string program;
    while (in >> program) {
      if (!isProgram(program)) {
        *why = "unknown program '" + program + "' (plain, starve or atomic)";
        return false;
      }
      // Programs are appended, so a second philosophers line adds to the first. Their number is
      // checked only once the whole file is read.
      exercise->programs.push_back(program);
    }
    return true;
  }
  if (key == "goal") {
    if (momentOfSlug(value.c_str(), &exercise->goal)) return true;
    *why = "unknown goal '" + value + "' (a moment of the trace, such as double-entry)";
    return false;
  }
  // A repeated line replaces the earlier text.
  if (key == "sentence" || key == "hint") {
    (key == "sentence" ? exercise->sentence : exercise->hint) = value;
    return true;
  }
  if (key == "shortest") {
    // For "12 the complete search" the space is at 2, which gives the number "12" and the source
    // "the complete search". Without a space the whole value is the number and the source stays
    // empty.
    const size_t space = value.find(' ');
    exercise->shortestSource = space == std::string::npos ? "" : value.substr(space + 1);
    if (readWholeNumber(value.substr(0, space), 1, 1000000, &exercise->shortest)) return true;
    *why = "shortest needs a number of table operations, then where that solution is";
    return false;
  }
  *why = "unknown line '" + key + "'";
  return false;
}

// Lists the moments in the order of their kinds, not of their steps; empty when none has come,
// which notReachedLine relies on.
std::string momentsReached(const Lab& lab) {
  std::string words;
  for (int kind = 0; kind < kMomentKinds; ++kind) {
    const int step = lab.moments.firstStep[kind];
    if (step == 0) continue;
    words += (words.empty() ? "" : ", ") + std::string(momentSlug(static_cast<MomentKind>(kind))) +
             " at step " + std::to_string(step);
  }
  return words;
}

}  // namespace

bool readExercise(const std::string& nameOrPath, const std::string& folder, Exercise* exercise,
                  std::string* error) {
  *exercise = Exercise();
  std::string path;
  if (!exercisePath(nameOrPath, folder, &path, error)) return false;
  // Zeroed so that S_ISDIR is false when stat fails, and the message then gives the system's
  // reason.
  struct stat info {};
  std::ifstream in(path, std::ios::binary);
  // The folder test is needed because opening a folder for reading can succeed on Linux.
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || !in) {
    *error = path + ": cannot read the exercise: " +
             (S_ISDIR(info.st_mode) ? std::string("a folder") : std::string(strerror(errno)));
    return false;
  }
  // exercisePath leaves a '/' in every path it accepts, so this takes what follows the last one.
  exercise->name = path.substr(path.rfind('/') + 1);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is read as binary, so a line ended by CR LF still carries its CR, which would
    // otherwise end up in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    // Skipped lines still count, so the number in an error matches the file.
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t space = line.find(' ', start);
    // For "  hint x" start is 2 and space is 6, so the key is the 4 characters "hint". With no
    // space the length is huge and substr stops at the end of the line.
    const std::string key = line.substr(start, space - start);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::string why;
    if (!readExerciseLine(key, value, exercise, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // A shortest line gives at least 1, so 0 here means there was none. The hint may be missing.
  if (exercise->programs.empty() || exercise->programs.size() > kMostPhilosophers ||
      exercise->sentence.empty() || exercise->shortest == 0) {
    *error = path + ": an exercise names 1 to 5 philosophers, a goal, its sentence and the shortest";
    return false;
  }
  return true;
}

std::string exercisesFolder(const std::string& labFolder) {
  const std::string installed = labFolder + "/../share/symposium/exercises";
  struct stat info {};
  // The installed folder wins when it exists; the path fixed at build time is returned without a
  // look at the disk.
  if (stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return installed;
  return SYMPOSIUM_EXERCISES_DIR;
}

int goalStep(const Lab& lab, const Exercise& exercise) {
  return lab.moments.firstStep[exercise.goal];
}

std::string goalLine(const Exercise& exercise) {
  return "goal: " + exercise.sentence + " (" + momentSlug(exercise.goal) + ")";
}

// Call it once goalStep is above 0; before that it would speak of 0 steps.
std::string reachedLine(const Lab& lab, const Exercise& exercise) {
  const int step = goalStep(lab, exercise);
  std::string line = "goal reached in " + std::to_string(step) +
                     " steps; the shortest known takes " + std::to_string(exercise.shortest);
  if (!exercise.shortestSource.empty()) line += " (" + exercise.shortestSource + ")";
  return line;
}

std::string notReachedLine(const Lab& lab, const Exercise& exercise) {
  const std::string reached = momentsReached(lab);
  return "goal not reached (" + std::string(momentSlug(exercise.goal)) + "); " +
         (reached.empty() ? "no moment reached instead" : "reached instead: " + reached);
}
