// The lab's interactive view, on the lab's own terminal.
//
//   the exercise's goal, or the scenario's next line and what it will do
//   the table as the watch shows it
//   one line per philosopher: seat, what its window last showed, its next operation and where
//   in the program it is made
//   the source lines around the next step (s)
//   the latest steps, numbered, and the moments they brought
//
// The keys are a table (kViewKeys): 0-4 grant that philosopher its next table operation; a-e
// type Enter and A-E type Esc into philosopher 0-4 (when its window is not a pane of its own);
// n or Space perform the scenario's next line (--step); r lets everyone run freely until the
// next moment that matters (or until nobody can step); s shows the source lines; p draws the
// trace so far as a picture (--svg); q, Ctrl+C end the lab and every philosopher with it. The
// help line offers only the keys that can do something here. What was done can be saved as a
// scenario (--save).
//
// Panes (scripts/dinner --lab): each philosopher's window is shown in a pane by
// `symposium-lab --pane K SOCKET`, which connects to the view's socket, shows the window's bytes
// and sends the keys typed in it; the view types them into the philosopher as a key step.
//
// Escape sequences written: ESC[H ESC[2J (home, clear), ESC[K (clear to the end of a line).
#include "lab/view.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "lab/trace_svg.h"
#include "table/table_lines.h"
#include "posix/files.h"
#include "posix/options.h"
#include "watch/watch.h"

namespace {

// ---- The view's own terminal ----

struct ViewTerminal {
  bool raw = false;
  termios saved{};
};

ViewTerminal terminal;

void restoreViewTerminal() {
  if (!terminal.raw) return;
  tcsetattr(0, TCSAFLUSH, &terminal.saved);
  terminal.raw = false;
  const char show[] = "\x1b[?25h\r\n";
  if (write(1, show, sizeof show - 1) < 0) return;
}

// Keys one by one without echo. In the view Ctrl+C stays the interrupt that ends the lab (the
// lab reads it from its signal descriptor); in a pane it is a key for the philosopher. Ctrl+Z
// is off: a stopped lab would hold every philosopher.
bool makeViewTerminalRaw(bool keepInterrupt) {
  if (tcgetattr(0, &terminal.saved) != 0) return false;
  termios raw = terminal.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  if (!keepInterrupt) raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(0, TCSAFLUSH, &raw) != 0) return false;
  terminal.raw = true;
  atexit(restoreViewTerminal);
  return true;
}

// ---- What was done, as a scenario ----

struct Record {
  std::vector<std::string> lines;
  int lastGrant = -1;  // philosopher of the latest line when it is a grant
  int grants = 0;      // how many grants that line stands for
};

void recordLine(Record& record, const std::string& line) {
  record.lines.push_back(line);
  record.lastGrant = -1;
}

void recordGrant(Record& record, int number) {
  if (record.lastGrant == number) {
    record.grants += 1;
    record.lines.back() = "grant " + std::to_string(number) + " " + std::to_string(record.grants);
    return;
  }
  record.lines.push_back("grant " + std::to_string(number));
  record.lastGrant = number;
  record.grants = 1;
}

bool saveRecord(const Lab& lab, const Record& record, const std::string& path) {
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  fprintf(out, "# Saved from the view of symposium-lab.\nphilosophers");
  for (const Philosopher& philosopher : lab.philosophers)
    fprintf(out, " %s", philosopher.program.c_str());
  fprintf(out, "\n");
  for (const std::string& line : record.lines) fprintf(out, "%s\n", line.c_str());
  return fclose(out) == 0;
}

// ---- Panes ----

struct Pane {
  int fd = -1;
  int philosopher = -1;  // -1 until the pane has said which
  std::string heard;     // bytes before the pane's number line
  size_t sent = 0;       // bytes of the philosopher's output already sent
};

struct Panes {
  int listenFd = -1;
  std::vector<Pane> panes;
};

bool listenForPanes(Panes& panes, const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "the socket path is too long: " + path;
    return false;
  }
  strcpy(address.sun_path, path.c_str());
  panes.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  unlink(path.c_str());
  if (panes.listenFd < 0 ||
      bind(panes.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(panes.listenFd, 8) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Only the lab's own user may show its philosophers and type into them.
bool peerIsOwnUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

void acceptPanes(Panes& panes) {
  for (;;) {
    const int fd = accept4(panes.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peerIsOwnUser(fd)) {
      close(fd);
      continue;
    }
    Pane pane;
    pane.fd = fd;
    panes.panes.push_back(pane);
  }
}

std::string keyName(const std::string& bytes) {
  if (bytes == "\r" || bytes == "\n") return "Enter";
  if (bytes == "\x1b") return "Esc";
  if (bytes == " ") return "Space";
  if (bytes == "\x03") return "Ctrl+C";
  if (bytes.size() > 1 && bytes[0] == '\x1b') return "Esc" + bytes.substr(1);
  return bytes;
}

bool isPrintable(char c) {
  return c > ' ' && c < 127;
}

// The keys a pane sent: one key step each, as a scenario would type them. Esc and the printable
// bytes that came with it (the sequence of an arrow or function key, Alt and a letter) are one
// key, typed at once as the terminal sent them. Other control bytes go in as they came,
// unrecorded.
void takePaneKeys(Lab& lab, Pane& pane, Record& record, const std::string& bytes) {
  // A window that has ended takes no keys, and a scenario could not type them.
  if (lab.philosophers[static_cast<size_t>(pane.philosopher)].state == kEnded) return;
  for (size_t i = 0; i < bytes.size();) {
    size_t end = i + 1;
    if (bytes[i] == '\x1b')
      while (end < bytes.size() && isPrintable(bytes[end])) ++end;
    const std::string key = bytes.substr(i, end - i);
    const std::string name = keyName(key);
    typeKey(lab, pane.philosopher, key, name);
    const bool named = name.size() > 1 || isPrintable(key[0]);
    if (named) recordLine(record, "key " + std::to_string(pane.philosopher) + " " + name);
    i = end;
  }
}

void closePane(Pane& pane) {
  close(pane.fd);
  pane.fd = -1;
}

// What the pane sent since it was last asked ("" for nothing); false when it has gone.
bool receiveFromPane(Pane& pane, std::string* bytes) {
  char buffer[256];
  const ssize_t got = read(pane.fd, buffer, sizeof buffer);
  if (got == 0 || (got < 0 && errno != EAGAIN)) return false;
  bytes->assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  return true;
}

// A new pane first sends its philosopher's number on a line of its own; what follows the line
// is keys, left in bytes. False when the number is no philosopher of the lab.
bool hearPaneName(const Lab& lab, Pane& pane, std::string* bytes) {
  pane.heard += *bytes;
  bytes->clear();
  const size_t end = pane.heard.find('\n');
  if (end == std::string::npos) return true;  // the rest of the line is still to come
  const int count = static_cast<int>(lab.philosophers.size());
  if (!readWholeNumber(pane.heard.substr(0, end), 0, count - 1, &pane.philosopher)) return false;
  *bytes = pane.heard.substr(end + 1);
  return true;
}

// The philosopher's output the pane has not been sent yet, as much as the socket takes now.
void sendPaneOutput(const Lab& lab, Pane& pane) {
  const std::string& output = lab.philosophers[static_cast<size_t>(pane.philosopher)].output;
  if (pane.sent >= output.size()) return;
  const ssize_t sent =
      send(pane.fd, output.data() + pane.sent, output.size() - pane.sent, MSG_NOSIGNAL);
  if (sent > 0) pane.sent += static_cast<size_t>(sent);
}

void servePane(Lab& lab, Pane& pane, Record& record) {
  std::string bytes;
  const bool named = pane.philosopher >= 0;
  if (!receiveFromPane(pane, &bytes) || (!named && !hearPaneName(lab, pane, &bytes))) {
    closePane(pane);
    return;
  }
  if (pane.philosopher < 0) return;
  if (!bytes.empty()) takePaneKeys(lab, pane, record, bytes);
  sendPaneOutput(lab, pane);
}

void servePanes(Lab& lab, Panes& panes, Record& record) {
  if (panes.listenFd < 0) return;
  acceptPanes(panes);
  for (Pane& pane : panes.panes)
    if (pane.fd >= 0) servePane(lab, pane, record);
}

bool hasPane(const Panes& panes, int number) {
  for (const Pane& pane : panes.panes)
    if (pane.fd >= 0 && pane.philosopher == number) return true;
  return false;
}

// ---- Text in columns ----

// The times of the table as the watch shows them, by the real clock and kept between drawings,
// so that they grow while the view waits for keys: how long the lock lines have stood as they
// are, and each seat's hunger. The meals are the lab's own, counted at every step.
struct TableClocks {
  bool started = false;
  TableView last{};
  Observation seen{};
};

TableClocks clocks;

std::vector<std::string> tableLines(const Lab& lab) {
  TableView view{};
  readTable(lab.tablePath.c_str(), view);
  Observation& seen = clocks.seen;
  seen.now = clockMillis();
  if (!clocks.started || lockChanged(clocks.last, view)) seen.lockSince = seen.now;
  clocks.started = true;
  clocks.last = view;
  // The hunger as the watch follows it, by the real clock; the meals are the lab's own.
  followSeats(seen.seats, labTableOf(lab.table, lab.tablePresent), lab.tablePresent, seen.now,
              kTrustReadable);
  for (int seat = 0; seat < kMostSeatsShown; ++seat)
    seen.seats.seat[seat].meals = lab.seats.seat[seat].meals;
  std::vector<std::string> lines;
  for (const FrameLine& line : composeFrame(lab.tablePath.c_str(), view, seen))
    if (line.text.rfind("q:", 0) != 0) lines.push_back(line.text);
  return lines;
}

// A window's text is UTF-8 (its frame): a column is a byte that does not continue a character.
bool beginsColumn(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The text cut to at most width columns, never inside a character.
std::string clipped(const std::string& text, size_t width) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (beginsColumn(text[i]) && ++columns > width) return text.substr(0, i);
  return text;
}

// The text cut or filled with blanks to exactly width columns.
std::string padded(const std::string& text, size_t width) {
  const std::string cut = clipped(text, width);
  const size_t columns = static_cast<size_t>(std::count_if(cut.begin(), cut.end(), beginsColumn));
  return cut + std::string(width - columns, ' ');
}

// ---- The view's record ----

struct View {
  Lab* lab = nullptr;
  ReplayLimits limits;
  ViewSetup setup;
  Record record;
  Panes panes;
  std::string note;        // what the latest key did, or why it could not
  bool ending = false;     // q was pressed
  bool showSource = false;  // the source lines around the next step are shown
  size_t scriptLine = 0;   // the next step of the script to perform
  // Predicting (--predict): a grant waits until the student has typed what its lines will say.
  int predicting = -1;     // the philosopher whose grant waits, -1 none
  std::string predicted;   // what was typed so far
};

View view;  // the one view of this process

Philosopher& philosopherAt(int number) {
  return view.lab->philosophers[static_cast<size_t>(number)];
}

bool isPhilosopher(int number) {
  return number >= 0 && number < static_cast<int>(view.lab->philosophers.size());
}

// ---- The next line of a script ----

const ScenarioStep* nextScriptStep() {
  const Scenario* script = view.setup.script;
  if (script == nullptr || view.scriptLine >= script->steps.size()) return nullptr;
  return &script->steps[view.scriptLine];
}

// What the line will do, before it does it: the step as written and its comment, and for a
// grant the philosopher's next operation.
std::string scriptLineWords(const ScenarioStep& step) {
  const Scenario& script = *view.setup.script;
  std::string words = "line " + std::to_string(view.scriptLine + 1) + " of " +
                      std::to_string(script.steps.size()) + ": " + step.text;
  if (!step.comment.empty()) words += "  # " + step.comment;
  if (step.action == kGrantAction && isPhilosopher(step.philosopher))
    words += "  (p" + std::to_string(step.philosopher) + " " +
             stateWords(*view.lab, step.philosopher) + ")";
  return words;
}

// ---- Source lines ----

// Whose next step the source lines show: the philosopher the script's next line names, else the
// one granted last while it can go on, else the next in turn.
int sourceSubject() {
  const ScenarioStep* step = nextScriptStep();
  if (step != nullptr && isPhilosopher(step->philosopher)) return step->philosopher;
  if (canStep(*view.lab, view.lab->lastGranted)) return view.lab->lastGranted;
  return nextInTurn(*view.lab);
}

constexpr int kSourceAround = 2;  // lines shown before and after the line of the call

// The lines around the call, when the source tree is at hand; what is not printable ASCII in
// them is shown as '?', so no byte of a file acts on the terminal.
std::vector<std::string> sourceLines(const CodeFrame& frame) {
  std::vector<std::string> lines;
  FILE* in = fopen(frame.path.c_str(), "r");
  if (in == nullptr) return {"  (the source " + codeFileName(frame) + " is not at hand)"};
  char text[512];
  for (int number = 1; fgets(text, sizeof text, in) != nullptr; ++number) {
    if (number < frame.line - kSourceAround) continue;
    if (number > frame.line + kSourceAround) break;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
      else if (c < 0x20 || c > 0x7e) c = '?';
    char head[16];
    snprintf(head, sizeof head, "%s%4d  ", number == frame.line ? "> " : "  ", number);
    lines.push_back(head + line);
  }
  fclose(in);
  return lines;
}

std::vector<std::string> sourcePanel() {
  const int number = sourceSubject();
  if (!isPhilosopher(number)) return {"source: nobody can step"};
  const Philosopher& philosopher = philosopherAt(number);
  if (philosopher.code.empty()) {
    const std::string why = view.lab->noCodeLines;
    return {"source: p" + std::to_string(number) + (why.empty() ? " is not at a table call" : ": " + why)};
  }
  std::vector<std::string> lines = {"source: p" + std::to_string(number) + " next " +
                                    codePlaceWords(philosopher.code).substr(1) + ", " +
                                    codeChainWords(philosopher.code)};
  for (const std::string& line : sourceLines(philosopher.code[0])) lines.push_back(line);
  return lines;
}

// ---- Drawing ----

// The lines a held call covers, without their values: what a student is asked to predict.
std::string linesWords(const Philosopher& philosopher) {
  const int first = static_cast<int>(philosopher.position / kLineBytes) + 1;
  if (philosopher.call == kReadCall) return "next: reads from line " + std::to_string(first);
  const int64_t end = philosopher.position + static_cast<int64_t>(philosopher.writeBytes.size());
  const int last = static_cast<int>(end / kLineBytes);
  if (last <= first) return "next: writes line " + std::to_string(first);
  return "next: writes lines " + std::to_string(first) + "-" + std::to_string(last);
}

// While predicting, the next read or write is named by its lines only: its values are the
// question.
bool hidesValues(const Philosopher& philosopher) {
  return view.setup.predict && philosopher.state == kHeld && !isParkedNow(*view.lab, philosopher.number) &&
         (philosopher.call == kReadCall || philosopher.call == kWriteCall);
}

std::string philosopherLine(const Lab& lab, const Philosopher& philosopher) {
  char head[32];
  snprintf(head, sizeof head, "%d  %-6s %-3s ", philosopher.number, philosopher.program.c_str(),
           philosopher.seat >= 0 ? ("s" + std::to_string(philosopher.seat)).c_str() : "s-");
  std::string state =
      hidesValues(philosopher) ? linesWords(philosopher) : stateWords(lab, philosopher.number);
  if (philosopher.state == kHeld && !philosopher.code.empty())
    state += " in " + philosopher.code[0].function + codePlaceWords(philosopher.code);
  return head + padded(lastWindowLine(philosopher), 28) + "  " + state;
}

// For a hungry philosopher: how long it has been hungry, in steps, and how many meals its
// neighbours have begun since; marked once that makes it starve (each neighbour two meals).
std::string hungerLine(const Lab& lab, const Philosopher& philosopher) {
  const int seat = philosopher.seat;
  if (seat < 0 || seat >= kMostSeatLines) return "";
  const SeatRecord& record = lab.seats.seat[seat];
  if (record.hungrySince < 0) return "";
  const TableFile table = labTableOf(lab.table, lab.tablePresent);
  const int32_t count = table.philNr.readable ? table.philNr.value : 0;
  std::string line = "     hungry for " + std::to_string(lab.steps - record.hungrySince) +
                     " steps; meals its neighbours began since: ";
  const Neighbours neighbours = neighboursOf(seat, count);
  std::string meals;
  for (int neighbour : {neighbours.left, neighbours.right}) {
    if (neighbour < 0 || neighbour >= kMostSeatLines || neighbour == seat) continue;
    const int since = lab.seats.seat[neighbour].meals - record.mealsBeside[neighbour];
    meals += (meals.empty() ? "" : ", ") + std::string("seat ") + std::to_string(neighbour) +
             ": " + std::to_string(since);
    if (neighbours.left == neighbours.right) break;  // two at the table: one neighbour
  }
  line += meals.empty() ? "none" : meals;
  return record.starving ? line + "  << STARVING" : line;
}

// "N pP what it did", and under it the moments it brought.
void addStepLines(const Step& step, std::vector<std::string>& lines) {
  lines.push_back("  " + std::to_string(step.number) + " p" + std::to_string(step.philosopher) +
                  " " + step.words);
  for (const std::string& moment : step.moments) lines.push_back("      " + moment);
}

// Text cut into lines of at most width columns, broken after ", " where it can be.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (text.size() - from > width) {
    size_t cut = text.rfind(", ", from + width - 1);
    cut = cut != std::string::npos && cut >= from ? cut + 2 : from + width;
    lines.push_back(text.substr(from, cut - from));
    from = cut;
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string helpLine();

// The lines above the table: the title, and the script's next line while there is one.
std::vector<std::string> headLines() {
  std::vector<std::string> lines = {"symposium-lab: step " + std::to_string(view.lab->steps)};
  const Exercise* exercise = view.setup.exercise;
  if (exercise != nullptr) {
    lines.push_back(goalLine(*exercise));
    lines.push_back(goalStep(*view.lab, *exercise) > 0 ? reachedLine(*view.lab, *exercise)
                                                        : "hint: " + exercise->hint);
  }
  const ScenarioStep* step = nextScriptStep();
  if (step != nullptr) lines.push_back("next " + scriptLineWords(*step));
  else if (view.setup.script != nullptr) lines.push_back("the scenario is done: every line performed");
  return lines;
}

// The view never has more lines than its terminal, so nothing scrolls off its top: the latest
// steps take the lines that are left; in a terminal too small even without them, the table's
// lines go from its bottom up.
void draw() {
  const Lab& lab = *view.lab;
  winsize size{};
  const int rows = ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
  const size_t columns = size.ws_col > 0 ? size.ws_col : 80;
  const std::vector<std::string> table = tableLines(lab);
  std::vector<std::string> above = headLines();
  std::vector<std::string> below;  // moments, note and keys, under the latest steps
  for (const std::string& line :
       wrapped(momentsLine(lab.moments, true).substr(strlen("moments: ")), columns))
    below.push_back(line);
  if (!view.note.empty()) below.push_back(view.note);
  if (view.predicting >= 0)
    below.push_back("predict: what will p" + std::to_string(view.predicting) +
                    "'s lines say? (numbers, commas; Enter grants, Esc gives up) > " +
                    view.predicted);
  below.push_back(helpLine());
  std::vector<std::string> middle;  // the philosophers, then the source lines when shown
  for (const Philosopher& philosopher : lab.philosophers) {
    middle.push_back(philosopherLine(lab, philosopher));
    const std::string hunger = hungerLine(lab, philosopher);
    if (!hunger.empty()) middle.push_back(hunger);
  }
  if (view.showSource)
    for (const std::string& line : sourcePanel()) middle.push_back(line);
  const int fixed = static_cast<int>(above.size() + middle.size() + 1 + below.size());
  const int tableRows = std::max(0, std::min(static_cast<int>(table.size()), rows - fixed));
  const size_t stepRows = static_cast<size_t>(std::max(0, rows - fixed - tableRows));

  std::vector<std::string> lines = above;
  lines.insert(lines.end(), table.begin(), table.begin() + tableRows);
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.push_back("latest steps:");
  std::vector<std::string> steps;
  for (const Step& step : lab.latestSteps) addStepLines(step, steps);
  lines.insert(lines.end(), steps.end() - std::min(stepRows, steps.size()), steps.end());
  lines.insert(lines.end(), below.begin(), below.end());
  std::string frame = "\x1b[H\x1b[2J";
  for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(rows); ++i)
    frame += (i > 0 ? "\r\n" : "") + clipped(lines[i], columns) + "\x1b[K";
  static std::string drawn;  // drawn again only when something in it changed
  if (frame == drawn) return;
  drawn = frame;
  if (write(1, frame.data(), frame.size()) < 0) return;
}

// ---- What the keys do ----

bool grantNow(int number) {
  std::string why;
  if (grantStep(*view.lab, number, view.limits.lab, &why)) {
    recordGrant(view.record, number);
    return true;
  }
  view.note = why;
  return false;
}

void grantKey(char key) {
  const int number = key - '0';
  std::string why;
  // Everyone quiet first, as for any grant: a philosopher still on its way to its next call
  // is asked about that call once it is there.
  if (view.setup.predict && !settleLab(*view.lab, view.limits.lab, &why)) {
    view.note = why;
    return;
  }
  if (view.setup.predict && isPhilosopher(number) && hidesValues(philosopherAt(number))) {
    view.predicting = number;
    view.predicted.clear();
    return;
  }
  grantNow(number);
}

// The values of a step as the trace writes them: "1,0".
std::string valuesText(const Step& step) {
  std::string text;
  for (const int32_t value : step.values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

// A key while a grant waits for its prediction: digits, '-' and ',' are the answer, Backspace
// takes one back, Esc gives the grant up, Enter performs it and reveals what the file says.
void predictionKey(char key) {
  if (key == '\x1b') {
    view.predicting = -1;
    return;
  }
  if (key == '\x7f' || key == '\b') {
    if (!view.predicted.empty()) view.predicted.pop_back();
    return;
  }
  if (key != '\r' && key != '\n') {
    if (isdigit(static_cast<unsigned char>(key)) || key == '-' || key == ',') view.predicted += key;
    return;
  }
  const int number = view.predicting;
  view.predicting = -1;
  if (!grantNow(number)) return;
  const std::string said = view.predicted.empty() ? "nothing" : view.predicted;
  const std::string is = valuesText(view.lab->lastStep);
  view.note = said == is ? "you said " + said + ": right"
                         : "you said " + said + "; the file says " + (is.empty() ? "nothing" : is);
}

// Enter (a-e) or Esc (A-E) into a philosopher whose window is not a pane of its own.
void typeIntoKey(char key) {
  const bool esc = key <= 'E';
  const int number = esc ? key - 'A' : key - 'a';
  if (!isPhilosopher(number)) {
    view.note = "there is no philosopher " + std::to_string(number);
  } else if (philosopherAt(number).state == kEnded) {
    view.note = "p" + std::to_string(number) + " has ended";
  } else if (hasPane(view.panes, number)) {
    view.note = "p" + std::to_string(number) + " has a pane of its own: type into it there";
  } else {
    typeKey(*view.lab, number, esc ? "\x1b" : "\r", esc ? "Esc" : "Enter");
    recordLine(view.record, "key " + std::to_string(number) + (esc ? " Esc" : " Enter"));
  }
}

// Everyone runs until a moment that matters. A run that ends because nobody can step any more
// is saved as the run until everyone waits, which grants the same steps in a replay and ends
// there without counting as a condition not met.
void runKey(char) {
  Lab& lab = *view.lab;
  const int stepsBefore = lab.steps;
  ScenarioStep step;
  step.action = kRunAction;
  step.until.kind = kUntilMoment;
  if (performStep(lab, step, view.limits, &view.note)) {
    recordLine(view.record, "run all until a moment");
  } else if (lab.steps > stepsBefore && nextInTurn(lab) < 0) {
    recordLine(view.record, "run all until everyone waits");
  } else if (lab.steps > stepsBefore) {
    recordLine(view.record, "run all until a moment");  // a replay stops where this run stopped
  }
}

// The script's next line performed; one that cannot be (the teacher took over and the lab is
// elsewhere now) stays the next, with the reason.
void nextLineKey(char) {
  const ScenarioStep* step = nextScriptStep();
  if (step == nullptr) {
    view.note = view.setup.script == nullptr ? "no scenario to step through: start the lab with --step FILE"
                                             : "the scenario is done";
    return;
  }
  std::string why;
  if (!performStep(*view.lab, *step, view.limits, &why)) {
    view.note = "line " + std::to_string(view.scriptLine + 1) + ": " + step->text + ": " + why;
    return;
  }
  recordLine(view.record, scenarioLine(*step));
  view.scriptLine += 1;
}

void sourceKey(char) {
  view.showSource = !view.showSource;
}

// The picture of what was traced so far, and the note that says where it went.
void pictureKey(char) {
  const Lab& lab = *view.lab;
  const std::string& svgPath = view.setup.svgPath;
  std::string error;
  if (svgPath.empty()) {
    view.note = "no picture: start the lab with --svg FILE";
  } else if (lab.setup.trace == nullptr || !drawTraceFile(lab.setup.trace, svgPath, &error)) {
    view.note = error.empty() ? "no trace to draw" : error;
  } else {
    view.note = "the picture of steps 1 to " + std::to_string(lab.steps) + " is in " + svgPath;
  }
}

void endKey(char) {
  view.ending = true;
}

bool always() {
  return true;
}

bool withoutPanes() {
  return view.setup.panesPath.empty();
}

bool whileStepping() {
  return nextScriptStep() != nullptr;
}

bool withPicture() {
  return !view.setup.svgPath.empty();
}

struct ViewKey {
  char first;         // the keys from first to last do the same, each for its own philosopher
  char last;
  const char* help;   // its words in the help line
  void (*act)(char key);
  bool (*offered)();  // listed in the help line only where it can do something
};

const ViewKey kViewKeys[] = {
    {'0', '4', "0-4 grant a step", grantKey, always},
    {'a', 'e', "a-e Enter, A-E Esc into 0-4", typeIntoKey, withoutPanes},
    {'A', 'E', nullptr, typeIntoKey, withoutPanes},
    {'n', 'n', "n next line", nextLineKey, whileStepping},
    {' ', ' ', nullptr, nextLineKey, whileStepping},
    {'r', 'r', "r run to a moment", runKey, always},
    {'s', 's', "s source", sourceKey, always},
    {'p', 'p', "p picture", pictureKey, withPicture},
    {'q', 'q', "q end", endKey, always},
};

std::string helpLine() {
  std::string line;
  for (const ViewKey& key : kViewKeys)
    if (key.help != nullptr && key.offered()) line += (line.empty() ? "" : "  ") + std::string(key.help);
  return line;
}

void pressKey(char pressed) {
  if (view.predicting >= 0) {
    predictionKey(pressed);
    return;
  }
  for (const ViewKey& key : kViewKeys) {
    if (pressed < key.first || pressed > key.last) continue;
    view.note.clear();
    key.act(pressed);
    return;
  }
}

// ---- The view's loop ----

void watchKeysAndPanes() {
  Lab& lab = *view.lab;
  lab.extraFds = {0};
  if (view.panes.listenFd >= 0) lab.extraFds.push_back(view.panes.listenFd);
  for (const Pane& pane : view.panes.panes)
    if (pane.fd >= 0) lab.extraFds.push_back(pane.fd);
}

void closePanes() {
  for (Pane& pane : view.panes.panes)
    if (pane.fd >= 0) close(pane.fd);
  if (view.panes.listenFd >= 0) {
    close(view.panes.listenFd);
    unlink(view.setup.panesPath.c_str());
  }
}

}  // namespace

int runView(Lab& lab, const ReplayLimits& limits, const ViewSetup& setup) {
  if (isatty(0) != 1 || isatty(1) != 1 || !makeViewTerminalRaw(true)) {
    fprintf(stderr, "symposium-lab: the view needs a terminal (or use --replay)\n");
    return 1;
  }
  view.lab = &lab;
  view.limits = limits;
  view.setup = setup;
  std::string error;
  if (!setup.panesPath.empty() && !listenForPanes(view.panes, setup.panesPath, &error)) {
    restoreViewTerminal();
    fprintf(stderr, "symposium-lab: %s\n", error.c_str());
    return 1;
  }
  while (!view.ending && lab.endingSignal == 0) {
    draw();
    watchKeysAndPanes();
    pumpLab(lab, 100);
    typeKeptKeys(lab);  // a key typed while its philosopher was on its way to a key wait
    servePanes(lab, view.panes, view.record);
    char key = 0;
    while (!view.ending && read(0, &key, 1) == 1) pressKey(key);
  }
  restoreViewTerminal();
  closePanes();
  if (!setup.savePath.empty() && !saveRecord(lab, view.record, setup.savePath)) {
    fprintf(stderr, "symposium-lab: cannot write %s\n", setup.savePath.c_str());
    return 1;
  }
  return 0;
}

// ---- A philosopher's pane ----

// A pane ended by a signal (its window closed, tmux ending the session) leaves its terminal as
// it found it.
void endPaneOnSignal(int signalNumber) {
  restoreViewTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The lab's socket, connected; -1 when no lab answers there. The lab may still be starting:
// its socket comes within a few seconds.
int connectToLab(const sockaddr_un& address) {
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    usleep(100000);
  }
  return -1;
}

// The window's bytes the lab sent, onto this terminal; false when the lab has ended.
bool showWindowBytes(int fd) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  return got > 0 && writeAll(1, buffer, static_cast<size_t>(got));
}

// The keys typed here, to the lab; false when it has gone.
bool sendTypedKeys(int fd) {
  char buffer[4096];
  const ssize_t got = read(0, buffer, sizeof buffer);
  return got <= 0 || send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) >= 0;
}

// Until the lab ends: its window shown here, the keys typed here sent to it (when this terminal
// gives keys one by one).
void relayPane(int fd, bool raw) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, raw ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && !showWindowBytes(fd)) return;
    if (raw && (fds[1].revents & POLLIN) != 0 && !sendTypedKeys(fd)) return;
  }
}

int runPane(int number, const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return 1;
  strcpy(address.sun_path, socketPath.c_str());
  const int fd = connectToLab(address);
  if (fd < 0) {
    fprintf(stderr, "symposium-lab: no lab at %s\n", socketPath.c_str());
    return 1;
  }
  const std::string hello = std::to_string(number) + "\n";
  if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) return 1;
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(signalNumber, endPaneOnSignal);
  relayPane(fd, makeViewTerminalRaw(false));
  restoreViewTerminal();
  close(fd);
  return 0;
}
