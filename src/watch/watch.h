// The watch: a read-only live view of the table file.
//
// It reads the file the philosophers share, decodes it line by line as strictly as the lines are
// written, and shows what the lock let through: the lock, the count, every seat, the dinner
// state, and whatever does not fit (two neighbours eating, too many seats, a torn or foreign
// line, a lock that nobody releases). It never writes, locks or creates the table file: opening
// and reading it is all it does, so it cannot disturb a dinner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "referee/referee.h"
#include "table/table_file.h"

constexpr int kMostSeatsShown = kMostSeatLines;  // seat lines beyond are counted, not shown
constexpr int kMostBytesRead = 65536;            // a table file is a few hundred bytes

// The table file as last read: what the vocabulary decoded, and what the watch makes of it.
// The table's present is whether the file could be opened and read, its size the file's as the
// file system gives it.
struct TableView {
  int readError;                      // when not present: the errno of the open or read that failed
  int64_t modifiedMillis;             // wall-clock time of its last write, milliseconds since 1970
  std::string bytes;                  // what was read
  TableFile table;                    // the lines and their values, whether it is there, its size
  std::vector<std::string> problems;  // what does not fit, in words
};

// What the watch knows besides the file: the counters, how long the lock has stood as it is, and
// whether a tracer holds a process that has the table open.
struct Observation {
  SeatReferee seats;   // meals and hunger by seat since the watch started, on its clockMillis
  int32_t lockSince;   // clockMillis since the lock lines show what they show now
  int32_t now;         // clockMillis of the reading
  int64_t wallNow;     // wall-clock milliseconds of the reading
  int stoppedProcess;  // a process in a tracing stop with the table open, 0: none (looked for
                       // only while the lock has stood too long)
};

// The colours of the frame's lines.
enum ConsoleColour { kColourDefault, kColourRed, kColourYellow, kColourGreen, kColourBold };

struct FrameLine {
  std::string text;
  ConsoleColour colour;
};

// ---- Reading and decoding (table_view.cpp) ----

// Reads the file at path into view; a file that cannot be opened or read gives table.present false
// and the call's errno.
void readTable(const char* path, TableView& view);

// What the watch shows in place of a table it could not read: a missing file, or the error that
// kept it from one that may be there (a server that stopped answering, a folder in its place).
std::string noTableWords(const TableView& view);

// Adds the problems that need the time: a lock that has not changed for too long.
void addTimedProblems(TableView& view, const Observation& seen);

// True when the lock lines say something other than last time.
bool lockChanged(const TableView& before, const TableView& after);

// True when the lock is held and neither it nor the file has changed for kStaleLockMillis.
bool lockStoodTooLong(const TableView& view, const Observation& seen);

// The lock stood too long and no tracer holds a process with the table open: its holder has
// probably been stopped, or has died, with the lock in its hands.
bool lockIsStale(const TableView& view, const Observation& seen);

// The lock stood too long while a tracer (the lab's gate, a debugger) holds a process that has
// the table open: a lesson or a debugging session waits, and the lock with it.
bool lockHeldInTracingStop(const TableView& view, const Observation& seen);

// ---- Words (frame.cpp) ----

// The table as lines of text for the window or for --once.
std::vector<FrameLine> composeFrame(const char* path, const TableView& view,
                                    const Observation& seen);

// Fits a frame to a window of the given size (0: not known, no limit): the lines beyond its
// height are dropped, so the first lines never scroll away, and a line wider than the window is
// cut and ends in kCutMark, so that none wraps.
constexpr char kCutMark = '~';
void fitToWindow(std::vector<FrameLine>& frame, int columns, int lines);

// The table in one line without times, for the log: a new line means a change.
std::string summarise(const TableView& view, const Observation& seen);

// ---- Events (events.cpp) ----
// Moments a reader of the file can see, kept so that one of a few ms does not vanish before
// anyone has seen it: the web page flashes them on the table and lists them.

enum WatchEventKind {
  kEventNeighboursEating,   // two neighbouring seats both show eating
  kEventEndingOverwritten,  // closed went from ending back to a running dinner
  kEventLockUnchanged,      // the lock held and untouched for longer than kStaleLockMillis
  kEventStarvation,         // a seat still hungry while each neighbour has begun two meals
  kEventLockHeldInStop,     // the lock as unchanged while a tracer holds a process of the table
  kEventKinds
};

constexpr int kEventsKept = 12;  // the newest events; older ones leave only their count
constexpr int kNoSeat = -2;      // an event's seat where none is named (kNewcomer is a newcomer's)

struct WatchEvent {
  int kind;           // a WatchEventKind
  int firstSeat;      // the lower seat of a pair, the writer or holder, or kNoSeat
  int secondSeat;     // the other seat of a pair, or kNoSeat
  int64_t wallStart;  // wall-clock milliseconds when it was first seen
  int32_t start;      // clockMillis when it began (for the lock: since it stood as it is)
  int32_t end;        // clockMillis when it was last seen to hold
  bool ongoing;       // it still holds at the latest reading
  int process;        // of a lock held in a tracing stop: the stopped process, else 0
};

struct WatchEvents {
  std::vector<WatchEvent> recent;  // oldest first, at most kEventsKept
  int counts[kEventKinds] = {};    // every event seen since the watch started, by kind
};

// Compares a reading with the one before it and starts, extends or ends events.
void noticeEvents(const TableView& before, const TableView& after, const Observation& seen,
                  WatchEvents& events);

// The seats whose hunger this reading made starvation (the referee's followSeats), as events.
void noticeStarvation(const std::vector<int>& starving, const Observation& seen,
                      WatchEvents& events);

// ---- Events in words (event_words.cpp) ----

constexpr int kEventsShown = 4;  // the newest events the window lists under their counts

// The counts and the newest events, the newest first, for the window.
std::vector<FrameLine> eventLines(const WatchEvents& events);

// A wall-clock time in milliseconds as local time in the strftime format, to the millisecond:
// "%H:%M:%S" gives "14:02:07.031".
std::string wallClockText(int64_t wallMillis, const char* format);

// Lines for the log, without time stamps: each event that ended between the two states of the
// events, with how long it lasted, and each that began.
std::vector<std::string> eventLogLines(const WatchEvents& before, const WatchEvents& after);

// ---- The page (web.cpp, web_state.cpp, web_page.cpp; web_missing.cpp without its libraries) ----

// False in a watch built without the libraries of the page: then it cannot serve one.
bool webViewBuilt();

struct WebAddress {
  std::string host;  // a numeric IPv4 or IPv6 address
  int port;          // 0: any free port
};

// "[ADDR:]PORT" with a numeric address (IPv6 in brackets); the address is 127.0.0.1 unless
// given. False for anything else.
bool parseWebAddress(const char* text, WebAddress* address);

// Binds the server and starts it in a thread of its own; false when the address cannot be had.
bool startWebView(const WebAddress& address);

// The address to open in a browser, once started.
const std::string& webViewUrl();

// Hands the page the table as last read; a state that differs only in its times is no change.
void publishWebView(const TableView& view, const Observation& seen, const WatchEvents& events);

// Closes the streams and ends the server.
void stopWebView();

// The state as JSON, with or without the times that grow between changes.
std::string webState(const TableView& view, const Observation& seen, const WatchEvents& events,
                     bool withTimes);

// The page, its script and its style: fixed texts.
const char* webPage();
const char* webScript();
const char* webStyle();

// ---- A process a tracer holds (stopped_*.cpp, one per platform) ----

// A process in a tracing stop (ptrace: the lab's gate, a debugger) that has the file at path
// open, by its device and inode; known first, when it still is one. 0 when there is none, or
// where the system does not tell.
int tracedProcessWithFile(const char* path, int known);

// ---- Noticing changes (changes_*.cpp, one per platform) ----

// Begins to watch the file at path, and its folder, so that creation and removal are seen.
void startWatchingChanges(const char* path);

// Waits at most timeoutMillis, less when something happens in the folder; true when the file
// itself may have changed.
bool waitForChange(int timeoutMillis);
