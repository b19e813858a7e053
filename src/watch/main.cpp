// symposium-watch: shows the table file of a dinner, live, and never touches it.
//
// One loop: read the file, count what changed, redraw, then sleep until the folder reports a
// change or a tick passes (the tick keeps the times on screen going and the keys answered).
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "posix/options.h"
#include "table/table_values.h"
#include "watch/watch.h"

namespace {

constexpr int kTickMillis = 100;      // the longest sleep: times and keys stay fresh
constexpr int kReadGapMillis = 20;    // at most one read in this time, however busy the file
constexpr int kLookGapMillis = 5000;  // all of /proc again at most this often while none is found

struct WatchState {
  const char* tablePath = kTablePath;  // the table file, as given or the philosophers' default
  bool once = false;                   // one snapshot as plain text, then the end
  const char* logPath = nullptr;       // where every change is appended, if anywhere
  FILE* log = nullptr;                 // the open log
  const char* recordPath = nullptr;    // where every state is appended as numbers, if anywhere
  FILE* record = nullptr;              // the open record
  std::string lastRecorded;            // the state last recorded: "-" no file, else "+" and bytes
  TableView view;                      // the table as last read
  Observation seen;                    // counters and times besides the file
  bool firstRead = true;               // nothing read yet: the lock's age comes from the file
  int32_t lastRead = 0;                // clockMillis of the last read
  std::string lastSummary;             // the last line logged, without its time stamp
  std::string lastFrame;               // what the window shows
  bool plainTerminal = false;          // TERM=dumb or none: no sequences, frames one after another
  std::string lastPlainChange;         // the table as last printed on such a terminal, untimed
  bool printedPlain = false;           // a frame was printed on it
  const char* webAddress = nullptr;    // where the page is served, if anywhere
  WatchEvents events;                  // the moments seen so far
  bool keysFromTerminal = false;       // the keys came from a terminal at the start
  bool drawnOnTerminal = false;        // the window was a terminal at the start
  bool lookedThisHold = false;         // /proc was asked since the lock stood too long
  int32_t lastLook = 0;                // clockMillis when it was asked last
};

WatchState watch;

// ---- Options ----

void printUsage() {
  printText(
      "Aufruf: symposium-watch [--table PFAD] [--once] [--log DATEI] [--record DATEI]\n"
      "                        [--http [ADRESSE:]PORT]\n"
      "Zeigt die Tafel-Datei einer Diner-Runde live an, ohne sie je zu veraendern.\n"
      "  --table PFAD  die Tafel-Datei (Vorgabe: ../dat/Sema.txt, wie die Philosophen)\n"
      "  --once        die Tafel einmal als Text ausgeben und enden\n"
      "  --log DATEI   jede gesehene Aenderung als eine Zeile mit Zeitstempel anhaengen\n"
      "  --record DATEI  jeden gesehenen Stand der Datei fuer Programme anhaengen:\n"
      "                Millisekunden seit 1970, Bytes (-1: keine Datei), die Zahl jeder Zeile\n"
      "  --http [ADRESSE:]PORT\n"
      "                die Tafel als Seite fuer den Browser zeigen (Adresse: 127.0.0.1, wenn\n"
      "                nicht angegeben; Port 0: ein freier); ohne Terminal nur die Seite\n"
      "  --help        diese Hilfe\n"
      "Tasten: q oder Strg+C beendet die Anzeige.\n");
}

[[noreturn]] void refuseOptions(const char* option) {
  reportError("symposium-watch: unbekannte Angabe '%s' (Hilfe: symposium-watch --help)", option);
  exit(2);
}

void readOptions(int argc, char** argv) {
  bool help = false;
  const Option rows[] = {
      flagOption("--help", &help),
      flagOption("-h", &help),
      flagOption("--once", &watch.once),
      argumentOption("--table", &watch.tablePath),
      argumentOption("--log", &watch.logPath),
      argumentOption("--record", &watch.recordPath),
      argumentOption("--http", &watch.webAddress),
  };
  OptionFault fault;
  const bool read = readOptions(argc, argv, 1, rows, &fault);
  if (help) {
    printUsage();
    exit(0);
  }
  if (!read) refuseOptions(fault.argument.c_str());
}

// ---- Time ----

int64_t wallClockMillis() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string timeStamp(int64_t wallMillis) {
  return wallClockText(wallMillis, "%Y-%m-%d %H:%M:%S");
}

// ---- What the watch counts ----

void startCounters() {
  watch.seen.seats = SeatReferee();
}

// How long the lock has stood as it is: from the file's last write when the watch has just
// started, from the reading that first showed it otherwise.
void ageLock(const TableView& before) {
  Observation& seen = watch.seen;
  if (watch.firstRead) {
    int64_t age = watch.view.table.present ? seen.wallNow - watch.view.modifiedMillis : 0;
    if (age < 0) age = 0;
    if (age > 24 * 3600 * 1000) age = 24 * 3600 * 1000;
    seen.lockSince = seen.now - static_cast<int32_t>(age);
  } else if (lockChanged(before, watch.view)) {
    seen.lockSince = seen.now;
  }
}

void logChange() {
  if (watch.log == nullptr) return;
  const std::string summary = summarise(watch.view, watch.seen);
  if (summary == watch.lastSummary) return;
  watch.lastSummary = summary;
  fprintf(watch.log, "%s %s\n", timeStamp(watch.seen.wallNow).c_str(), summary.c_str());
  fflush(watch.log);
}

void recordChange() {
  if (watch.record == nullptr) return;
  const std::string state = watch.view.table.present ? "+" + watch.view.bytes : "-";
  if (state == watch.lastRecorded) return;
  watch.lastRecorded = state;
  writeTableState(watch.record, watch.seen.wallNow, watch.view.bytes.data(),
                  watch.view.bytes.size(), watch.view.table.present);
  fflush(watch.record);
}

// The moments that began or ended with this reading, into the log beside the changes.
void keepEvents(const WatchEvents& before) {
  if (watch.log == nullptr) return;
  const std::vector<std::string> lines = eventLogLines(before, watch.events);
  for (const std::string& line : lines)
    fprintf(watch.log, "%s %s\n", timeStamp(watch.seen.wallNow).c_str(), line.c_str());
  if (!lines.empty()) fflush(watch.log);
}

// A lock that has stood too long may be held by a tracer: a teacher pausing the lab, a debugger
// at a breakpoint. /proc is asked only then: at once, so that no stale lock is raised for it,
// and then at every reading about the process found, which costs little; going through every
// process (some milliseconds) is repeated only every few seconds while none is found.
void lookForTracedProcess() {
  Observation& seen = watch.seen;
  if (!lockStoodTooLong(watch.view, seen)) {
    seen.stoppedProcess = 0;
    watch.lookedThisHold = false;
    return;
  }
  const bool due = !watch.lookedThisHold || seen.now - watch.lastLook >= kLookGapMillis;
  if (seen.stoppedProcess == 0 && !due) return;
  seen.stoppedProcess = tracedProcessWithFile(watch.tablePath, seen.stoppedProcess);
  watch.lookedThisHold = true;
  watch.lastLook = seen.now;
}

void observe() {
  const TableView before = watch.view;
  readTable(watch.tablePath, watch.view);
  watch.seen.now = clockMillis();
  watch.seen.wallNow = wallClockMillis();
  watch.lastRead = watch.seen.now;
  ageLock(before);
  watch.firstRead = false;
  lookForTracedProcess();
  addTimedProblems(watch.view, watch.seen);
  // Only lines exactly as a philosopher writes them count: a torn line, or another line standing
  // where the seat line belongs while a philosopher rewrites the file, keeps the counters as they
  // were, so a half-written file counts no extra meal.
  const SeatChanges seats = followSeats(watch.seen.seats, watch.view.table,
                                        watch.view.table.present, watch.seen.now, kTrustWellFormed);
  const WatchEvents eventsBefore = watch.events;
  noticeEvents(before, watch.view, watch.seen, watch.events);
  noticeStarvation(seats.starving, watch.seen, watch.events);
  logChange();
  recordChange();
  keepEvents(eventsBefore);
  if (watch.webAddress != nullptr) publishWebView(watch.view, watch.seen, watch.events);
}

// ---- The window ----
// The colours are the terminal's own sequences, written straight to the window:
//   ESC[0m back to the default, ESC[31m red, ESC[33m yellow, ESC[32m green, ESC[1m bold.

bool windowIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool coloursShown() {
  return windowIsTerminal() && getenv("NO_COLOR") == nullptr;
}

void setColour(ConsoleColour colour) {
  static const char* const sequences[] = {"\x1b[0m", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[1m"};
  printText("%s", sequences[colour]);
}

// Lines of the window, 0 when the output is not a terminal or does not tell; the watch draws no
// more lines than this, so that its first lines never scroll away.
int windowLines() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

void printFrame(const std::vector<FrameLine>& frame, const char* lineEnd, bool coloured) {
  for (size_t at = 0; at < frame.size(); ++at) {
    if (coloured && frame[at].colour != kColourDefault) setColour(frame[at].colour);
    printText("%s", frame[at].text.c_str());
    if (coloured && frame[at].colour != kColourDefault) setColour(kColourDefault);
    if (at + 1 < frame.size()) printText("%s", lineEnd);  // no end after the last: nothing scrolls
  }
}

// Columns of the window, 0 when the output is not a terminal or does not tell.
int windowColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// A terminal that knows no sequences for colour or clearing: the programs send theirs anyway,
// being what they are, but the watch writes plain text for it.
bool isPlainTerminal() {
  const char* term = getenv("TERM");
  return term == nullptr || *term == '\0' || strcmp(term, "dumb") == 0;
}

// On a plain terminal every frame stays below the one before: a new one only when the table
// shows something new, not at every tick of the clock in its times.
void drawPlain(const std::vector<FrameLine>& frame) {
  const std::string change = summarise(watch.view, watch.seen);
  if (watch.printedPlain && change == watch.lastPlainChange) return;
  if (watch.printedPlain) printText("\r\n\r\n");
  watch.lastPlainChange = change;
  watch.printedPlain = true;
  printFrame(frame, "\r\n", false);
}

void draw() {
  std::vector<FrameLine> frame = composeFrame(watch.tablePath, watch.view, watch.seen);
  if (watch.webAddress != nullptr) {
    frame.insert(frame.begin() + 1, {"Seite: " + webViewUrl(), kColourDefault});  // under the title
  }
  for (const FrameLine& line : eventLines(watch.events)) frame.push_back(line);
  frame.push_back({"q: Ende", kColourDefault});
  fitToWindow(frame, windowColumns(), windowLines());
  if (watch.plainTerminal) {
    drawPlain(frame);
    return;
  }
  std::string text;
  for (const FrameLine& line : frame) text += line.text + '\n';
  if (text == watch.lastFrame) return;
  watch.lastFrame = text;
  clearWindow();
  printFrame(frame, "\r\n", coloursShown());
}

bool quitRequested() {
  // Without a keyboard (the end of the input) no key is ever waiting: a signal ends the watch.
  while (isKeyWaiting()) {
    const int key = readKey();
    if (key == 'q' || key == 'Q' || key == kKeyCtrlC) return true;
  }
  return false;
}

// A terminal that has gone away (its window closed) without a hang-up signal reaching the watch
// (a watch in another session, or one started with the signal ignored) is no terminal any more:
// nobody can read the window or end the watch with a key, and it ends, as a philosopher does
// at the end of its keyboard.
bool terminalGone() {
  return (watch.keysFromTerminal && isatty(STDIN_FILENO) != 1) ||
         (watch.drawnOnTerminal && isatty(STDOUT_FILENO) != 1);
}

// However often the file changes, reading it more than once per gap shows nothing new to the
// eye and would cost the philosophers' processor time.
void waitOutReadGap() {
  const int32_t since = clockMillis() - watch.lastRead;
  if (since < kReadGapMillis) poll(nullptr, 0, kReadGapMillis - since);
}

void printSnapshot() {
  observe();
  printFrame(composeFrame(watch.tablePath, watch.view, watch.seen), "\n", false);
  printText("\n");
}

FILE* openLog(const char* path) {
  if (path == nullptr) return nullptr;
  FILE* log = fopen(path, "a");
  if (log != nullptr) return log;
  reportError("symposium-watch: das Protokoll '%s' laesst sich nicht oeffnen: %s", path,
              strerror(errno));
  exit(1);
}

// The page beside the window, or instead of it when there is no terminal to draw in.
void startPage() {
  if (watch.webAddress == nullptr) return;
  if (!webViewBuilt()) {
    reportError(
        "symposium-watch: ohne die Seite gebaut; sie braucht die Debian-Pakete "
        "libcpp-httplib-dev und nlohmann-json3-dev");
    exit(1);
  }
  WebAddress address;
  if (!parseWebAddress(watch.webAddress, &address)) {
    reportError(
        "symposium-watch: '%s' ist keine Adresse [ADRESSE:]PORT (etwa 8080 oder 127.0.0.1:8080)",
        watch.webAddress);
    exit(2);
  }
  if (!startWebView(address)) {
    reportError(
        "symposium-watch: die Seite laesst sich unter '%s' nicht anbieten (Adresse belegt "
        "oder nicht von diesem Rechner?)",
        watch.webAddress);
    exit(1);
  }
  if (!windowIsTerminal()) {
    printText("symposium-watch: die Tafel im Browser: %s\n", webViewUrl().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  readOptions(argc, argv);
  clockMillis();
  startCounters();
  watch.log = openLog(watch.logPath);
  watch.record = openLog(watch.recordPath);
  if (watch.once) {
    printSnapshot();
    return 0;
  }
  startPage();
  startConsole();
  watch.keysFromTerminal = isatty(STDIN_FILENO) == 1;
  watch.drawnOnTerminal = windowIsTerminal();
  watch.plainTerminal = isPlainTerminal();
  startWatchingChanges(watch.tablePath);
  const bool drawing = watch.webAddress == nullptr || windowIsTerminal();
  for (;;) {
    observe();
    if (drawing) draw();
    if (quitRequested() || terminalGone()) break;
    waitForChange(kTickMillis);  // woken early by a change, or by anything else in the folder
    waitOutReadGap();
  }
  stopWebView();
  printText("\r\n");
  return 0;
}
