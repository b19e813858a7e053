// symposium-watch --http: the page in a real browser following the table file, the server's
// answers to what it does not serve, where it listens, and that a damaged table puts nothing of
// its bytes into the page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/browser.h"
#include "support/child_process.h"
#include "support/table_text.h"
#include "support/temp_table.h"
#include "support/traced_process.h"

namespace {

using nlohmann::json;

constexpr int kStartMillis = 10000;
constexpr int kPageMillis = 1000;  // a change of the file is on the page within this

const std::string kWatch = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch";

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Replaces the table in one step, as a reader sees a philosopher's write completed.
void replaceTable(const std::string& path, const std::string& bytes) {
  writeFile(path + ".new", bytes);
  rename((path + ".new").c_str(), path.c_str());
}

// The watch serving its page, without a terminal: it prints the address and draws nothing.
struct WebWatch {
  Child child;
  std::string url;  // http://host:port/
  std::string host;
  int port = 0;
};

bool startWebWatch(WebWatch& watch, const std::string& tablePath, const std::string& address) {
  watch.child = startProgram({kWatch, "--http", address, "--table", tablePath});
  if (!waitForOutput(watch.child, "/\n", kStartMillis)) return false;
  const std::string& said = watch.child.output;
  const size_t at = said.find("http://");
  if (at == std::string::npos) return false;
  watch.url = said.substr(at, said.find('\n', at) - at);
  const size_t colon = watch.url.rfind(':');
  watch.host = watch.url.substr(7, colon - 7);
  watch.port = atoi(watch.url.c_str() + colon + 1);
  return true;
}

// A table of two: seat 0 thinks, seat 1 is hungry, the lock is free.
std::string twoSeats(int32_t first = 0, int32_t second = 1, int32_t blockCS = 0,
                     int32_t closed = 0) {
  return tableText(blockCS, 1, {first, second}, closed);
}

class WatchWeb : public testing::Test {
 protected:
  void SetUp() override { replaceTable(table_.tablePath, twoSeats()); }

  void serve(const std::string& address = "0") {
    ASSERT_TRUE(startWebWatch(watch_, table_.tablePath, address))
        << watch_.child.output << watch_.child.errors;
  }

  httplib::Client client() const {
    httplib::Client client(watch_.host, watch_.port);
    client.set_read_timeout(5, 0);
    return client;
  }

  // The state the page gets, once it satisfies the condition (or the last one after 5 s).
  template <typename Condition>
  json stateOnce(Condition condition) {
    json state;
    const int64_t deadline = nowMillis() + 5000;
    do {
      httplib::Result answer = client().Get("/state");
      if (answer) state = json::parse(answer->body, nullptr, false);
      if (condition(state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (nowMillis() < deadline);
    return state;
  }

  TableFolder folder_;
  const TempTable& table_ = folder_.table;
  WebWatch watch_;
};

// ---- The server ----

struct Request {
  const char* method;
  const char* path;
  const char* host;  // the Host header; nullptr: the address as printed
  int status;
};

TEST_F(WatchWeb, ServesItsPageOnlyToReadingRequestsAndChangesNothing) {
  serve();
  const std::string before = readFile(table_.tablePath);
  struct stat info {};
  stat(table_.tablePath.c_str(), &info);
  const std::vector<Request> requests = {
      {"GET", "/", nullptr, 200},         {"HEAD", "/", nullptr, 200},
      {"GET", "/table.js", nullptr, 200}, {"GET", "/state", nullptr, 200},
      {"GET", "/Sema.txt", nullptr, 404}, {"GET", "/../dat/Sema.txt", nullptr, 404},
      {"POST", "/nowhere", nullptr, 404}, {"POST", "/", nullptr, 405},
      {"PUT", "/state", nullptr, 405},    {"DELETE", "/state", nullptr, 405},
      {"PATCH", "/events", nullptr, 405}, {"OPTIONS", "/", nullptr, 405},
      {"GET", "/", "localhost", 200},     {"GET", "/", "attacker.example", 403},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(std::string(request.method) + " " + request.path);
    httplib::Request sent;
    sent.method = request.method;
    sent.path = request.path;
    if (request.host != nullptr) {
      sent.set_header("Host", std::string(request.host) + ":" + std::to_string(watch_.port));
    }
    if (std::string(request.method) != "GET" && std::string(request.method) != "HEAD")
      sent.body = "0";
    httplib::Result answer = client().send(sent);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, request.status);
    if (request.status == 405) {
      EXPECT_EQ(answer->get_header_value("Allow"), "GET, HEAD");
    }
  }
  struct stat after {};
  stat(table_.tablePath.c_str(), &after);
  EXPECT_EQ(readFile(table_.tablePath), before);
  EXPECT_EQ(after.st_mtim.tv_sec, info.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, info.st_mtim.tv_nsec);
  EXPECT_EQ(runCommand("ls -A '" + table_.datDir + "'").output, "Sema.txt\n");
}

// The listening socket as the kernel lists it: "0100007F:<port in hex>" in state 0A (listen).
bool listensOnLoopbackOnly(int port) {
  char local[32];
  snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream sockets("/proc/net/tcp");
  std::string line;
  bool loopback = false, elsewhere = false;
  while (std::getline(sockets, line)) {
    char address[64], remote[64], state[8];
    if (sscanf(line.c_str(), " %*d: %63s %63s %7s", address, remote, state) != 3) continue;
    const std::string portPart = std::string(address).substr(std::string(address).find(':'));
    if (std::string(state) != "0A" || portPart != std::string(local).substr(8)) continue;
    (std::string(address) == local ? loopback : elsewhere) = true;
  }
  return loopback && !elsewhere;
}

TEST_F(WatchWeb, ListensOnTheLoopbackUnlessGivenAnAddress) {
  serve();
  EXPECT_EQ(watch_.host, "127.0.0.1") << watch_.child.output;
  EXPECT_TRUE(listensOnLoopbackOnly(watch_.port)) << runCommand("cat /proc/net/tcp").output;
}

TEST_F(WatchWeb, RefusesWhatIsNoAddressAndAnAddressInUse) {
  const std::vector<std::pair<std::string, int>> given = {
      {"web", 2},        {"70000", 2}, {"1.2.3:8080", 2}, {"example.org:8080", 2},
      {"127.0.0.1:", 2}, {"-1", 2},    {"[::1]", 2},      {"''", 2},
  };
  for (const auto& [address, status] : given) {
    SCOPED_TRACE(address);
    const Child result =
        runCommand(kWatch + " --http " + address + " --table '" + table_.tablePath + "' 2>&1");
    EXPECT_EQ(exitText(result.status), "exit " + std::to_string(status)) << result.output;
    EXPECT_NE(result.output.find("keine Adresse"), std::string::npos) << result.output;
  }
  serve();
  const Child taken = runCommand(kWatch + " --http " + std::to_string(watch_.port) + " --table '" +
                                 table_.tablePath + "' 2>&1 </dev/null");
  EXPECT_EQ(exitText(taken.status), "exit 1") << taken.output;
  EXPECT_NE(taken.output.find("nicht anbieten"), std::string::npos) << taken.output;
}

// ---- A class at the page ----

// A connection to the watch from a loopback address of its own (127.0.0.2 is a visitor other
// than 127.0.0.1), -1 when none can be made.
int connectFrom(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendText(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What the server sent until the text came, it closed the connection, or the time ran out.
std::string readUntil(int fd, const std::string& text, int millis) {
  std::string got;
  const int64_t deadline = nowMillis() + millis;
  while (got.find(text) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    const int64_t left = deadline - nowMillis();
    if (poll(&ready, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) break;
    char buffer[4096];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    got.append(buffer, static_cast<size_t>(count));
  }
  return got;
}

// True once the server has closed the connection (or reset it), after whatever it said last.
bool closedByServer(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class WatchWebClass : public WatchWeb {
 protected:
  void TearDown() override {
    for (int fd : open_) close(fd);
  }

  // An event stream from the address, once the server has begun it; -1 when it did not.
  int openStream(const std::string& source) {
    const int fd = connectFrom(source, watch_.port);
    if (fd < 0) return -1;
    open_.push_back(fd);
    sendText(fd,
             "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(watch_.port) + "\r\n\r\n");
    return readUntil(fd, "retry: 1000", 10000).find("retry: 1000") != std::string::npos ? fd : -1;
  }

  // The status of a visitor's request for the page, 0 for none within 10 s.
  int visitorStatus(const std::string& path = "/") {
    httplib::Client visitor(watch_.host, watch_.port);
    visitor.set_connection_timeout(10, 0);
    visitor.set_read_timeout(10, 0);
    httplib::Result answer = visitor.Get(path.c_str());
    return answer ? answer->status : 0;
  }

  std::vector<int> open_;  // every connection the test made, closed at its end
};

// The class looks at the page: every one of 30 streams is served, and a visitor who comes then
// gets the page and the state. Streams beyond what the server takes are refused, not held.
TEST_F(WatchWebClass, AnswersAVisitorWhileThirtyStreamsAreOpen) {
  serve();
  for (int stream = 0; stream < 30; ++stream)
    ASSERT_GE(openStream("127.0.0.1"), 0) << "stream " << stream << " was not served";
  EXPECT_EQ(visitorStatus("/"), 200);
  EXPECT_EQ(visitorStatus("/state"), 200);
  // 100 streams from four visitors in all; the next one is told to come back later.
  for (int stream = 30; stream < 100; ++stream)
    ASSERT_GE(openStream("127.0.0." + std::to_string(2 + stream % 3)), 0) << "stream " << stream;
  EXPECT_EQ(visitorStatus("/events"), 503);
  EXPECT_EQ(visitorStatus("/"), 200);
}

// Connections that send nothing, or a request a byte at a time (the issue's 40 clients sending
// a header byte every 2 s, faster here): one address gets no more than its share, a visitor from
// elsewhere is answered meanwhile, and the server closes the ones it took once their time is up.
TEST_F(WatchWebClass, BoundsIdleAndSlowConnectionsAndConnectionsPerAddress) {
  serve();
  const struct {
    const char* what;
    const char* source;
    bool slow;  // sends a header byte every 200 ms; else sends nothing
  } cases[] = {{"idle", "127.0.0.2", false}, {"slow", "127.0.0.3", true}};
  for (const auto& crowd : cases) {
    SCOPED_TRACE(crowd.what);
    std::vector<int> crowdFds;
    for (int connection = 0; connection < 40; ++connection) {
      const int fd = connectFrom(crowd.source, watch_.port);
      ASSERT_GE(fd, 0);
      open_.push_back(fd);
      crowdFds.push_back(fd);
      if (crowd.slow) sendText(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:");
    }
    // A refused connection is answered at once; a taken one waits for the rest of its request.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> taken;
    int refused = 0;
    for (int fd : crowdFds) {
      if (readUntil(fd, "\r\n\r\n", 0).find("503 Service Unavailable") != std::string::npos)
        refused += 1;
      else
        taken.push_back(fd);
    }
    EXPECT_EQ(refused, 40 - 32) << "one address holds at most 32 connections";
    EXPECT_EQ(visitorStatus("/"), 200);
    size_t closed = 0;
    for (int tick = 0; tick < 100 && closed < taken.size(); ++tick) {
      closed = 0;
      for (int fd : taken) {
        if (closedByServer(fd))
          closed += 1;
        else if (crowd.slow)
          sendText(fd, "1");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(closed, taken.size()) << "connections still open after 20 s";
  }
}

// ---- What the page is told ----

// Each step replaces the table; the state must then hold the event, with its seats.
struct EventStep {
  const char* name;
  std::string table;     // empty: the table as it is
  const char* expected;  // the newest event as "kind [seats] ongoing|over, dinner closed"
};

// The newest event, and the dinner's state to tell that the watch has read the step's table.
std::string newestEvent(const json& state) {
  if (!state.is_object() || state["events"].empty()) return "";
  const json& event = state["events"].back();
  return std::to_string(event["kind"].get<int>()) + " " + event["seats"].dump() +
         (event["ongoing"].get<bool>() ? " ongoing" : " over") + ", dinner " +
         state["dinner"].dump();
}

// The table with seat 1's line torn behind its number, as a reader can meet it while the line
// is rewritten: it may be another moment's line, so it proves no overlap.
std::string tornSeatLine(std::string table) {
  const size_t at = table.find("; phHung[1]: Denk");
  return table.replace(at, 17, "; phHung[1]: D#nk");
}

void ageTable(const std::string& path, int seconds) {
  runCommand("touch -d '-" + std::to_string(seconds) + " seconds' '" + path + "'");
}

TEST_F(WatchWeb, KeepsTheEventsItSees) {
  // A lock untouched for long is seen at once from the file's age when the watch starts.
  replaceTable(table_.tablePath, tableText(1, 1, {0, 1, 0}, 1));
  ageTable(table_.tablePath, 10);
  serve();
  const std::vector<EventStep> steps = {
      {"LockUntouched", "", "2 [1] ongoing, dinner 1"},
      {"LockReleased", tableText(0, 1, {0, 2, 0}, 0), "2 [1] over, dinner 0"},
      {"TornLineNoOverlap", tornSeatLine(tableText(0, 1, {2, 2, 0}, 1)), "2 [1] over, dinner 1"},
      {"NeighboursEat", tableText(0, 1, {2, 2, 0}, 0), "0 [0,1] ongoing, dinner 0"},
      {"OneStops", tableText(0, 1, {0, 2, 0}, 0), "0 [0,1] over, dinner 0"},
      {"EndingWritten", tableText(0, 0, {0, 2, 0}, 2), "0 [0,1] over, dinner 2"},
      {"EndingOverwritten", tableText(0, 2, {0, 2, 0}, 1), "1 [2] over, dinner 1"},
  };
  for (const EventStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.table.empty()) replaceTable(table_.tablePath, step.table);
    const json state = stateOnce([&](const json& s) { return newestEvent(s) == step.expected; });
    EXPECT_EQ(newestEvent(state), step.expected) << state.dump();
  }
  const json state = stateOnce([](const json&) { return true; });
  EXPECT_EQ(state["counts"].dump(), "[1,1,1,0,0]");
}

// A lock that stands while a tracer holds a process with the table open is that process's: the
// page gets it with the process, and a stale lock once the process is gone.
TEST_F(WatchWeb, TellsALockATracerHoldsFromAStaleOne) {
  replaceTable(table_.tablePath, tableText(1, 1, {0, 1, 0}, 1));
  ageTable(table_.tablePath, 10);
  TracedProcess held = stopWithFileOpen(table_.tablePath);
  ASSERT_GT(held.pid, 0) << "no child in a tracing stop";
  serve();
  json state = stateOnce([](const json& s) { return newestEvent(s) == "4 [1] ongoing, dinner 1"; });
  ASSERT_EQ(newestEvent(state), "4 [1] ongoing, dinner 1") << state.dump();
  EXPECT_EQ(state["events"].back()["process"], held.pid);
  EXPECT_EQ(state["counts"].dump(), "[0,0,0,0,1]");

  endTracedProcess(held);
  state = stateOnce([](const json& s) { return newestEvent(s) == "2 [1] ongoing, dinner 1"; });
  ASSERT_EQ(newestEvent(state), "2 [1] ongoing, dinner 1") << state.dump();
  EXPECT_EQ(state["events"][0]["ongoing"], false) << state.dump();
  EXPECT_EQ(state["counts"].dump(), "[0,0,1,0,1]");
}

// A table whose every line carries markup or script where the comments belong, or instead of
// the number.
std::string markupTable() {
  return "         1<script>alert('lock')</script>\r\n"
         "<img src=x onerror=alert(2)>\r\n"
         "         2; philNr </title><script>alert(3)</script>\r\n"
         "         2\"><svg onload=alert(4)>\r\n"
         "&lt;b&gt;<b>fat</b>\r\n"
         "         0</svg><script>alert(5)</script>\r\n";
}

TEST_F(WatchWeb, PutsNoByteOfADamagedTableIntoTheState) {
  replaceTable(table_.tablePath, markupTable());
  serve();
  const json state = stateOnce([](const json& s) { return s.is_object() && s.contains("seats"); });
  const std::string text = state.dump();
  for (const char* byte : {"<", ">", "&", "alert", "script", "fat"}) {
    EXPECT_EQ(text.find(byte), std::string::npos) << byte << " in " << text;
  }
  // The count line is damaged, so no meal is counted: the seat lines may not be where it says.
  EXPECT_EQ(state["seats"].dump(), R"([{"hungryMs":0,"longestMs":0,"meals":0,"status":2},)"
                                   R"({"hungryMs":0,"longestMs":0,"meals":0,"status":null}])");
}

// ---- The page in a browser ----

// A driver that will not start is heard out: the failure holds how it ended and what it said.
TEST(BrowserDriver, ThatDoesNotStartLeavesItsOwnWordsInTheFailure) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  const TableFolder scope;
  const std::string fake = scope.table.root + "/chromedriver";
  std::ofstream(fake)
      << "#!/bin/sh\necho 'cannot open display'\necho 'no such option' >&2\nexit 3\n";
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (scope.table.root + ":" + path).c_str(), 1);
  Browser browser;
  const bool started = startBrowser(browser);
  setenv("PATH", path.c_str(), 1);
  stopBrowser(browser);
  ASSERT_FALSE(started);
  for (const char* said : {"did not start", "exit 3", "cannot open display", "no such option"}) {
    EXPECT_NE(browser.failure.find(said), std::string::npos) << said << " in " << browser.failure;
  }
}

class WatchWebInBrowser : public WatchWeb {
 protected:
  // On a small, busy machine the driver now and then fails to start: a fresh one gets a second
  // chance before the test fails on it, with what both attempts left behind.
  void SetUp() override {
    WatchWeb::SetUp();
    if (startBrowser(browser_)) return;
    if (!browser_.missing.empty()) GTEST_SKIP() << browser_.missing;
    const std::string firstFailure = browser_.failure;
    stopBrowser(browser_);
    browser_ = Browser();
    if (!startBrowser(browser_)) FAIL() << firstFailure << "\nand again: " << browser_.failure;
  }
  void TearDown() override {
    stopBrowser(browser_);
    WatchWeb::TearDown();
  }

  // The drawn table in a few words, from the attributes of the SVG's elements.
  std::string drawn() {
    const json seen = json::parse(evaluate(browser_, R"js(
      const attribute = (selector, name) => {
        const node = document.querySelector(selector);
        return node ? node.getAttribute(name) : "-";
      };
      if (document.getElementById("no-table")) return "no table";
      return "seat0=" + attribute("#seat-0", "data-status") +
             " seat1=" + attribute("#seat-1", "data-status") +
             " fork0=" + attribute("#fork-0", "data-holder") +
             " lock=" + attribute("#lock", "data-state") + "/" + attribute("#lock", "data-holder") +
             " dinner=" + attribute("#dinner", "data-state") +
             " clashes=" + document.querySelectorAll("#drawing .clash").length +
             " events=" + document.querySelectorAll("#events li").length;
    )js"),
                                  nullptr, false);
    return seen.is_string() ? seen.get<std::string>() : seen.dump();
  }

  // Waits until the drawing is the expected one; the failure says what it was.
  testing::AssertionResult drawnWithin(const std::string& expected, int millis) {
    const int64_t deadline = nowMillis() + millis;
    std::string now;
    do {
      now = drawn();
      if (now == expected) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (nowMillis() < deadline);
    return testing::AssertionFailure() << "the page drew \"" << now << "\", not \"" << expected
                                       << "\" (" << browser_.failure << ")";
  }

  Browser browser_;
};

struct PageStep {
  const char* name;
  std::string table;  // empty: the file is removed
  const char* drawn;
};

TEST_F(WatchWebInBrowser, DrawsEveryChangeOfTheTableWithinASecond) {
  serve();
  ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
  ASSERT_TRUE(
      drawnWithin("seat0=thinking seat1=hungry fork0=none lock=free/1 dinner=0 clashes=0 events=0",
                  kStartMillis));
  const std::vector<PageStep> steps = {
      {"SeatOneEats", tableText(1, 1, {0, 2}, 1),
       "seat0=thinking seat1=eating fork0=1 lock=held/1 dinner=1 clashes=0 events=0"},
      {"NeighboursEat", tableText(0, 0, {2, 2}, 1),
       "seat0=eating seat1=eating fork0=both lock=free/0 dinner=1 clashes=1 events=1"},
      {"TheEnding", tableText(0, 0, {-1, -1}, 2),
       "seat0=empty seat1=empty fork0=none lock=free/0 dinner=2 clashes=0 events=1"},
      {"Gone", "", "no table"},
  };
  for (const PageStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.table.empty()) {
      unlink(table_.tablePath.c_str());
    } else {
      replaceTable(table_.tablePath, step.table);
    }
    EXPECT_TRUE(drawnWithin(step.drawn, kPageMillis));
  }
}

TEST_F(WatchWebInBrowser, ShowsADamagedTableWithoutItsMarkup) {
  replaceTable(table_.tablePath, markupTable());
  serve();
  ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
  ASSERT_TRUE(
      drawnWithin("seat0=eating seat1=unreadable fork0=0 lock=held/? dinner=0 clashes=0 events=0",
                  kStartMillis));
  const json page = json::parse(evaluate(browser_, R"js(
    return { scripts: document.scripts.length,
             foreign: document.querySelectorAll("img, b, #drawing script, [onload], [onerror]").length,
             text: document.body.textContent };
  )js"),
                                nullptr, false);
  EXPECT_EQ(page["scripts"], 1);
  EXPECT_EQ(page["foreign"], 0);
  const std::string text = page["text"].is_string() ? page["text"].get<std::string>() : "";
  for (const char* shown : {"alert", "fat", "<", "&lt;"}) {
    EXPECT_EQ(text.find(shown), std::string::npos) << shown << " in " << text;
  }
  EXPECT_NE(text.find("unlesbar"), std::string::npos) << text;
  EXPECT_NE(text.find("Tafel-Datei: 2 Zeile(n) unlesbar, 4 Zeile(n) vom Format abweichend"),
            std::string::npos)
      << text;
}

// A lock that a tracer holds is no stale one on the page either: held, with the reason under
// it, and the process in the list of events.
TEST_F(WatchWebInBrowser, SaysThatATracerHoldsTheLock) {
  replaceTable(table_.tablePath, tableText(1, 1, {0, 1}, 1));
  ageTable(table_.tablePath, 10);
  TracedProcess held = stopWithFileOpen(table_.tablePath);
  ASSERT_GT(held.pid, 0) << "no child in a tracing stop";
  serve();
  ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
  ASSERT_TRUE(
      drawnWithin("seat0=thinking seat1=hungry fork0=none lock=held/1 dinner=1 clashes=0 events=1",
                  kStartMillis));
  const json page = json::parse(evaluate(browser_, R"js(
    const lock = document.getElementById("lock");
    return { stale: lock.getAttribute("data-stale"), traced: lock.getAttribute("data-traced"),
             words: lock.textContent, event: document.querySelector("#events li").textContent };
  )js"),
                                nullptr, false);
  ASSERT_TRUE(page.is_object()) << page.dump();
  EXPECT_EQ(page["stale"], "0");
  EXPECT_EQ(page["traced"], "1");
  const std::string words = page["words"].get<std::string>();
  EXPECT_NE(words.find("angehalten (Labor oder Debugger)"), std::string::npos) << words;
  EXPECT_EQ(words.find("angehalten?"), std::string::npos) << words;
  const std::string event = page["event"].get<std::string>();
  EXPECT_NE(event.find("Sperre angehalten (Labor oder Debugger): gehalten von Platz 1, Prozess " +
                       std::to_string(held.pid) + ", dauert an"),
            std::string::npos)
      << event;
}

// The page's times are those of the watch: a reload counts the lock's age on from when it was
// taken, not from the reload, and an event keeps its one time of day.
TEST_F(WatchWebInBrowser, KeepsItsTimesOverAReload) {
  replaceTable(table_.tablePath, tableText(0, 0, {2, 2}, 1));  // neighbours eat: an event
  serve();
  ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
  ASSERT_TRUE(drawnWithin(
      "seat0=eating seat1=eating fork0=both lock=free/0 dinner=1 clashes=1 events=1", kStartMillis));
  const char* const shown = R"js(
    const lock = document.querySelector("#lock text:nth-of-type(2)");
    const event = document.querySelector("#events li");
    return [lock ? lock.textContent : "", event ? event.textContent.slice(0, 12) : ""];
  )js";
  const json before = json::parse(evaluate(browser_, shown), nullptr, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
  ASSERT_TRUE(drawnWithin(
      "seat0=eating seat1=eating fork0=both lock=free/0 dinner=1 clashes=1 events=1", kStartMillis));
  const json after = json::parse(evaluate(browser_, shown), nullptr, false);
  ASSERT_TRUE(after.is_array() && before.is_array()) << after.dump();
  const std::string lock = after[0].get<std::string>();  // "seit 2,1 s"
  EXPECT_GE(atof(lock.substr(strlen("seit ")).c_str()), 2.0) << lock;
  EXPECT_EQ(after[1], before[1]) << "the event's time moved with the reload";
}

// The drawing fits the window: at 1024x768 the seats stand beside it, visible without scrolling,
// and at 1400x657 no seat is cut at the bottom.
TEST_F(WatchWebInBrowser, FitsItsDrawingIntoTheWindow) {
  serve();
  for (const auto& size : {std::make_pair(1024, 768), std::make_pair(1400, 657)}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    ASSERT_TRUE(sizeWindow(browser_, size.first, size.second)) << browser_.failure;
    ASSERT_TRUE(openPage(browser_, watch_.url)) << browser_.failure;
    ASSERT_TRUE(drawnWithin(
        "seat0=thinking seat1=hungry fork0=none lock=free/1 dinner=0 clashes=0 events=0",
        kStartMillis));
    const json fits = json::parse(evaluate(browser_, R"js(
      const inside = (node) => {
        const box = node.getBoundingClientRect();
        return box.bottom <= window.innerHeight + 1 && box.right <= window.innerWidth + 1;
      };
      const box = (id) => { const b = document.getElementById(id).getBoundingClientRect();
                            return [b.left, b.top, b.right, b.bottom].map(Math.round).join(","); };
      return { inside: [inside(document.getElementById("table")),
                        inside(document.getElementById("seats")),
                        [...document.querySelectorAll("#drawing .seat")].every(inside)],
               boxes: box("table") + " " + box("seats") + " in " + window.innerWidth + "x" +
                      window.innerHeight };
    )js"),
                                  nullptr, false);
    EXPECT_EQ(fits["inside"].dump(), "[true,true,true]") << fits["boxes"];  // drawing, list, seats
  }
}

}  // namespace
