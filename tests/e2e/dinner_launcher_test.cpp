// scripts/dinner in a detached tmux session on a tmux server of the test's own: the panes, their
// sizes and programs, the watch pane following a philosopher to the table, and the end of it all.
#include <dirent.h>
#include <gtest/gtest.h>
#if SYMPOSIUM_WITH_WEB
#include <httplib.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/table_text.h"
#include "support/temp_table.h"

namespace {

constexpr int kPatienceMillis = 15000;

using Shell = Child;

// A command's standard output and error together.
Shell shell(const std::string& command) {
  return runCommand(command + " 2>&1");
}

bool succeeded(const Shell& result) {
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

// Polls a condition every 50 ms until it holds or the patience runs out.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMillis);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// The parent of a process, from /proc; 0 when it is gone.
pid_t parentOf(pid_t pid) {
  // Read with stdio: a process that ends while its stat is read fails the read with ESRCH,
  // which a C++ file stream turns into an exception.
  FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (stat == nullptr) return 0;
  char buffer[512];
  const size_t got = fread(buffer, 1, sizeof buffer - 1, stat);
  fclose(stat);
  const std::string text(buffer, got);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') return 0;
  return parent;
}

// The processes and all their descendants that are alive now.
std::set<pid_t> withDescendants(std::set<pid_t> family) {
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return family;
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      if (pid > 0 && family.count(parentOf(pid)) > 0 && family.insert(pid).second) grew = true;
    }
    closedir(proc);
  }
  return family;
}

bool anyAlive(const std::set<pid_t>& pids) {
  return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return parentOf(pid) != 0; });
}

class DinnerLauncher : public testing::Test {
 protected:
  void SetUp() override {
    if (!succeeded(shell("command -v tmux"))) GTEST_SKIP() << "tmux is not installed";
    run_ = makeTempTable();
    socket_ = "symposium-test-" + std::to_string(getpid());
  }

  void TearDown() override {
    if (socket_.empty()) return;  // skipped: no server was started, nor a folder made
    for (const std::string& socket : {socket_, otherSocket()}) {
      shell(tmux("kill-server", socket));
      unlink(socketPath(socket).c_str());  // a server that ends leaves its socket file behind
    }
    if (!run_.root.empty()) removeTempTable(run_);
  }

  // Where tmux -L puts the socket of a server.
  static std::string socketPath(const std::string& socket) {
    const char* folder = getenv("TMUX_TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tmux-" +
           std::to_string(getuid()) + "/" + socket;
  }

  // A second server of the test's own, with a short name.
  static std::string otherSocket() { return "h" + std::to_string(getpid()); }

  std::string tmux(const std::string& arguments) const { return tmux(arguments, socket_); }
  static std::string tmux(const std::string& arguments, const std::string& socket) {
    return "tmux -L " + socket + " " + arguments;
  }

  // The launcher as a test starts it: its own tmux server, run folder and (empty) home, so no
  // tmux configuration of the user applies, and the tests' programs.
  Shell launch(const std::string& arguments, const std::string& folder = ".") const {
    return launchWith(outside(), arguments, run_.root, folder);
  }

  // The same with another run folder.
  Shell launchOn(const std::string& runDir, const std::string& arguments) const {
    return launchWith(outside(), arguments, runDir, ".");
  }

  // The launcher typed into a pane of the test's server, as from a shell inside tmux.
  Shell launchInside(const std::string& pane, const std::string& arguments) const {
    const std::string server = firstLine(shell(tmux("display-message -p '#{pid}'")).output);
    return launchWith("-u SYMPOSIUM_TMUX_SOCKET TMUX='" + socketPath(socket_) + "," + server +
                          ",0' TMUX_PANE=" + pane,
                      arguments, run_.root, ".");
  }

  std::string outside() const { return "-u TMUX SYMPOSIUM_TMUX_SOCKET=" + socket_; }

  Shell launchWith(const std::string& environment, const std::string& arguments,
                   const std::string& runDir, const std::string& folder) const {
    return shell("cd '" + folder + "' && env -u XDG_CONFIG_HOME " + environment + " HOME='" +
                 run_.root + "' SYMPOSIUM_RUN_DIR='" + runDir +
                 "' SYMPOSIUM_BIN_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                 "/scripts/dinner' --detached " +
                 arguments);
  }

  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  // One line per pane, left to right and top to bottom: "<width>x<height> <running program>".
  std::vector<std::string> panes() const {
    const Shell listed =
        shell(tmux("list-panes -s -t =symposium -F '#{pane_top} #{pane_left} "
                   "#{pane_width}x#{pane_height} #{pane_current_command}' | sort -n -k1 -k2"));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < listed.output.size()) {
      size_t end = listed.output.find('\n', start);
      if (end == std::string::npos) end = listed.output.size();
      const std::string line = listed.output.substr(start, end - start);
      const size_t size = line.find(' ', line.find(' ') + 1) + 1;
      lines.push_back(line.substr(size));
      start = end + 1;
    }
    return lines;
  }

  std::string paneText(const std::string& pane) const { return paneText(pane, socket_); }
  static std::string paneText(const std::string& pane, const std::string& socket) {
    return shell(tmux("capture-pane -p -t " + pane, socket)).output;
  }

  static bool paneShows(const std::string& pane, const std::string& socket,
                        const std::string& text) {
    return eventually([&] { return paneText(pane, socket).find(text) != std::string::npos; });
  }

  // tmux 3.3 now and then misses the end of a pane's program (the pane is dead, its program a
  // zombie) until another child of the server ends: each look ends one, run-shell's.
  static bool deadPaneShows(const std::string& pane, const std::string& socket,
                            const std::string& text) {
    return eventually([&] {
      shell(tmux("run-shell true", socket));
      return paneText(pane, socket).find(text) != std::string::npos;
    });
  }

  TempTable run_;
  std::string socket_;
};

struct Layout {
  std::string arguments;
  std::vector<std::string> panes;  // top to bottom, left to right
};

// 12 lines: the programs' window is 10, but their banner comes before they size it.
TEST_F(DinnerLauncher, OpensOnePaneOf40x12PerPhilosopherBesideTheWatch) {
  const std::vector<Layout> layouts = {
      {"",
       {"40x12 symposium-plain", "40x12 symposium-plain", "50x25 symposium-watch",
        "40x12 symposium-plain", "40x12 sleep"}},
      {"atomic starve",
       {"40x12 symposium-atomic", "40x12 symposium-starve", "50x12 symposium-watch"}},
      // Options stand anywhere: after the count, between the variants.
      {"2 -L " + socket_,
       {"40x12 symposium-plain", "40x12 symposium-plain", "50x12 symposium-watch"}},
      {"atomic -L " + socket_ + " starve",
       {"40x12 symposium-atomic", "40x12 symposium-starve", "50x12 symposium-watch"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.arguments);
    const Shell launched = launch(layout.arguments);
    ASSERT_TRUE(succeeded(launched)) << launched.output;
    EXPECT_TRUE(eventually([&] { return panes() == layout.panes; }))
        << testing::PrintToString(panes());
    shell(tmux("kill-session -t =symposium"));
  }
}

TEST_F(DinnerLauncher, AWrongWordGetsOneLineWhereverItStands) {
  const struct {
    const char* arguments;
    const char* said;
  } cases[] = {
      {"2 plain", "give either a count or variants"},
      {"plain 2", "give either a count or variants"},
      {"2 3", "give either a count or variants"},
      {"2 --nonsense", "unknown option '--nonsense'"},
      {"plain cheese", "unknown variant 'cheese' (plain, starve or atomic)"},
      {"7 --lab", "from 1 to 6 philosophers, not '7'"},
  };
  for (const auto& wrong : cases) {
    SCOPED_TRACE(wrong.arguments);
    const Shell launched = launch(wrong.arguments);
    EXPECT_EQ(WEXITSTATUS(launched.status), 2);
    EXPECT_EQ(launched.output,
              std::string("dinner: ") + wrong.said + " (see dinner --help)\n");
  }
  EXPECT_FALSE(succeeded(shell(tmux("has-session -t =symposium"))));
}

TEST_F(DinnerLauncher, TheWatchPaneShowsAPhilosopherSittingDown) {
  ASSERT_TRUE(succeeded(launch("2")));
  const std::string philosopher = "=symposium:0.0", watch = "=symposium:0.2";
  ASSERT_TRUE(eventually([&] {
    return paneText(philosopher).find("Beendigung mit") != std::string::npos;
  })) << paneText(philosopher);
  EXPECT_NE(paneText(philosopher).find("Symposium - ein Philosoph am runden Tisc"),
            std::string::npos)
      << paneText(philosopher);  // the whole banner has room, its title included
  EXPECT_TRUE(eventually([&] { return paneText(watch).find("kein Tisch") != std::string::npos; }))
      << paneText(watch);
  shell(tmux("send-keys -t " + philosopher + " x Enter"));
  EXPECT_TRUE(eventually([&] {
    const std::string shown = paneText(watch);
    return shown.find("Philosophen: 1") != std::string::npos &&
           shown.find("    0  denkt") != std::string::npos;
  })) << paneText(watch);
  EXPECT_TRUE(fileExists(run_.tablePath));
}

TEST_F(DinnerLauncher, KillingTheSessionEndsEveryProgramInIt) {
  ASSERT_TRUE(succeeded(launch("3")));
  std::set<pid_t> started;
  ASSERT_TRUE(eventually([&] { return panes().size() == 5; }));
  const Shell pids = shell(tmux("list-panes -s -t =symposium -F '#{pane_pid}'"));
  for (size_t at = 0; at < pids.output.size();) {
    started.insert(static_cast<pid_t>(atoi(pids.output.c_str() + at)));
    at = pids.output.find('\n', at) == std::string::npos ? pids.output.size()
                                                         : pids.output.find('\n', at) + 1;
  }
  started = withDescendants(started);
  ASSERT_GE(started.size(), 5u);
  ASSERT_TRUE(succeeded(shell(tmux("kill-session -t =symposium"))));
  EXPECT_TRUE(eventually([&] { return !succeeded(shell(tmux("has-session -t =symposium"))); }));
  EXPECT_TRUE(eventually([&] { return !anyAlive(started); }));
}

TEST_F(DinnerLauncher, RefusesASecondDinnerOnTheSameServer) {
  ASSERT_TRUE(succeeded(launch("1")));
  const Shell second = launch("1");
  EXPECT_FALSE(succeeded(second));
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
}

#if SYMPOSIUM_WITH_WEB
// The launcher prints the page's address, which the watch pane shows too, and the page is there.
TEST_F(DinnerLauncher, WebServesTheTableBesideTheDinnerAndPrintsWhere) {
  const Shell launched = launch("--web 1");
  ASSERT_TRUE(succeeded(launched)) << launched.output;
  const std::string said = "The table in a browser: http://127.0.0.1:";
  const size_t at = launched.output.find(said);
  ASSERT_NE(at, std::string::npos) << launched.output;
  const std::string port = std::to_string(atoi(launched.output.c_str() + at + said.size()));
  EXPECT_NE(paneText("=symposium:0.1").find("Seite: http://127.0.0.1:" + port + "/"),
            std::string::npos);
  httplib::Client client("127.0.0.1", atoi(port.c_str()));
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<svg"), std::string::npos);
  shell(tmux("kill-session -t =symposium"));
}
#else
// A watch built without its page: the dinner opens, and the launcher passes on the watch's reason.
TEST_F(DinnerLauncher, WebWithoutThePageSaysWhichPackagesItNeeds) {
  const Shell launched = launch("--web 1");
  EXPECT_NE(launched.output.find("libcpp-httplib-dev"), std::string::npos) << launched.output;
  shell(tmux("kill-session -t =symposium"));
}
#endif

TEST_F(DinnerLauncher, WebRefusesAnAddressThatIsNoNumberAndTheLab) {
  const Shell bad = launch("--web=somewhere:80 1");
  EXPECT_EQ(WEXITSTATUS(bad.status), 2) << bad.output;
  EXPECT_NE(bad.output.find("numeric address"), std::string::npos) << bad.output;
  const Shell withLab = launch("--web --lab 1");
  EXPECT_EQ(WEXITSTATUS(withLab.status), 2) << withLab.output;
  EXPECT_NE(withLab.output.find("with --lab there is no watch"), std::string::npos)
      << withLab.output;
}

// The watch on its own in a pane of the test's tmux server, with the environment given.
TEST_F(DinnerLauncher, TheWatchColoursATerminalUnlessNoColorIsSet) {
  writeFile(run_.tablePath, lockLine(0));  // a short file: the red of its problem shows too
  const std::string watch = " " SYMPOSIUM_BIN_DIR "/symposium-watch'";
  const std::string start = "new-session -d -x 60 -y 15 -c '" + run_.workDir + "' ";
  ASSERT_TRUE(succeeded(shell(tmux(start + "-s coloured 'exec env -u NO_COLOR" + watch))));
  ASSERT_TRUE(succeeded(shell(tmux(start + "-s plain 'exec env NO_COLOR=1" + watch))));
  auto shown = [&](const std::string& session) {
    return shell(tmux("capture-pane -e -p -t =" + session + ":")).output;
  };
  ASSERT_TRUE(
      eventually([&] { return shown("coloured").find("Sperre: frei") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return shown("plain").find("Sperre: frei") != std::string::npos; }));
  EXPECT_NE(shown("coloured").find("\x1b[32m"), std::string::npos)
      << shown("coloured");  // the free lock
  EXPECT_NE(shown("coloured").find("\x1b[31m"), std::string::npos)
      << shown("coloured");  // the short file
  EXPECT_EQ(shown("plain").find('\x1b'), std::string::npos) << shown("plain");
}

// A table that a process holds open belongs to a running dinner: no second dinner joins it. One
// that nobody holds is left over, and its stale seats would refuse or outnumber the newcomers.
// The run folder's name may hold what a pattern or a tmux format would take for its own.
TEST_F(DinnerLauncher, RemovesALeftOverTableButNotOneInUse) {
  const std::string inUse = "a dinner's table, held open by a philosopher\r\n";
  for (const char* name : {"run", "run [a]*? #{session_name},}"}) {
    SCOPED_TRACE(name);
    const std::string runDir = run_.root + "/" + name, table = runDir + "/dat/Sema.txt";
    ASSERT_TRUE(succeeded(shell("mkdir -p '" + runDir + "/dat'")));
    writeFile(table, inUse);
    FILE* held = fopen(table.c_str(), "rb");
    ASSERT_NE(held, nullptr);
    const Shell refused = launchOn(runDir, "1");
    EXPECT_EQ(exitText(refused.status), "exit 1") << refused.output;
    EXPECT_NE(refused.output.find("a running dinner uses"), std::string::npos) << refused.output;
    EXPECT_FALSE(succeeded(shell(tmux("has-session -t =symposium"))));
    EXPECT_EQ(readFile(table), inUse);
    fclose(held);

    const Shell launched = launchOn(runDir, "1");
    ASSERT_TRUE(succeeded(launched)) << launched.output;
    EXPECT_FALSE(fileExists(table));
    EXPECT_NE(launched.output.find("Removed the table"), std::string::npos) << launched.output;
    const std::string work = runDir + "/work\n";
    EXPECT_EQ(shell(tmux("list-panes -s -t =symposium -F '#{pane_current_path}'")).output,
              work + work)
        << "the programs run in the run folder's work/";
    shell(tmux("kill-session -t =symposium"));
  }
}

// The hint to end the dinner that holds the table names the tmux server that dinner runs on,
// not the one this launcher was given.
TEST_F(DinnerLauncher, NamesTheServerOfTheDinnerThatHoldsTheTable) {
  ASSERT_TRUE(succeeded(launch("1")));
  const std::string philosopher = "=symposium:0.0";
  ASSERT_TRUE(paneShows(philosopher, socket_, "Beendigung mit"));
  shell(tmux("send-keys -t " + philosopher + " x"));
  ASSERT_TRUE(paneShows(philosopher, socket_, "Ich habe den Index 0!"));

  const Shell second = launch("-L " + otherSocket() + " 1");
  EXPECT_EQ(exitText(second.status), "exit 1") << second.output;
  EXPECT_NE(second.output.find("end it first (scripts/dinner --end -L " + socket_ + ")"),
            std::string::npos)
      << second.output;
}

// The dinner is its session or, started from a shell inside tmux, a window of that shell's
// session. A second one is refused either way, while the first dinner's philosophers still wait
// at their banners, and --end from the second's place ends the first and nothing else.
TEST_F(DinnerLauncher, RefusesASecondDinnerInsideTmuxAsOutside) {
  struct Order {
    const char* name;
    bool firstInside;
    bool secondInside;
  };
  const std::vector<Order> orders = {
      {"outside, then inside", false, true},
      {"inside, then inside", true, true},
      {"inside, then outside", true, false},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    ASSERT_TRUE(succeeded(shell(tmux("new-session -d -s home 'exec sleep 600'"))));
    const std::string home =
        firstLine(shell(tmux("display-message -p -t =home: '#{pane_id}'")).output);
    auto start = [&](bool inside, const std::string& arguments) {
      return inside ? launchInside(home, arguments) : launch(arguments);
    };
    const std::string windows = tmux("list-windows -a -F '#{window_id}'");
    ASSERT_TRUE(succeeded(start(order.firstInside, "2")));
    const std::string before = shell(windows).output;

    const Shell second = start(order.secondInside, "1");
    EXPECT_EQ(exitText(second.status), "exit 1") << second.output;
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    EXPECT_EQ(shell(windows).output, before);

    const Shell ended = start(order.secondInside, "--end");
    EXPECT_TRUE(succeeded(ended)) << ended.output;
    EXPECT_EQ(shell(tmux("list-windows -a -F '#{session_name}'")).output, "home\n");
    // The next case starts a server on the same socket: only once this one is gone.
    shell(tmux("kill-server"));
    EXPECT_TRUE(eventually([&] {
      const std::string listed = shell(tmux("list-sessions")).output;
      return listed.find("no server running") != std::string::npos ||
             listed.find("error connecting") != std::string::npos;
    }));
  }
}

// A philosopher's usual end, status 1, leaves a line in its pane that says how to go on; any
// other end (here a philosopher ended by SIGTERM at its banner) keeps tmux's own line.
TEST_F(DinnerLauncher, APaneThatEndedAsUsualSaysHowToGoOn) {
  const std::string socket = otherSocket();
  ASSERT_TRUE(succeeded(launch("-L " + socket + " 2")));
  const std::string usual = "=symposium:0.0", other = "=symposium:0.1";
  ASSERT_TRUE(paneShows(usual, socket, "Beendigung mit"));
  ASSERT_TRUE(paneShows(other, socket, "Beendigung mit"));
  shell(tmux("send-keys -t " + usual + " x", socket));
  ASSERT_TRUE(paneShows(usual, socket, "Ich habe den Index 0!"));
  shell(tmux("send-keys -t " + usual + " x", socket));
  ASSERT_TRUE(paneShows(usual, socket, "ICH DENKE NACH!"));
  shell(tmux("send-keys -t " + usual + " Escape", socket));
  ASSERT_TRUE(paneShows(usual, socket, "Diner beendet!"));
  shell(tmux("send-keys -t " + usual + " x", socket));
  shell("kill -TERM $(" + tmux("display-message -p -t " + other + " '#{pane_pid}'", socket) + ")");

  EXPECT_TRUE(deadPaneShows(usual, socket, "ended; scripts/dinner --end -L " + socket + "\n"))
      << paneText(usual, socket);
  EXPECT_EQ(paneText(usual, socket).find("Pane is dead"), std::string::npos);
  EXPECT_TRUE(deadPaneShows(other, socket, "Pane is dead (signal 15")) << paneText(other, socket);
  EXPECT_EQ(paneText(other, socket).find("ended;"), std::string::npos);
}

// A table folder the launcher cannot use is named in one line, and nothing starts.
TEST_F(DinnerLauncher, RefusesATableFolderThatIsMissingOrCannotBeWritten) {
  writeFile(run_.root + "/a file", "");
  const struct {
    std::string folder;
    const char* problem;
  } cases[] = {
      {run_.root + "/missing", "does not exist"},
      {run_.root + "/a file", "is not a folder"},
      {"/proc/sys", "cannot be written"},  // even for root
  };
  for (const auto& refused : cases) {
    const Shell launched = launch("--table-dir '" + refused.folder + "' 2");
    EXPECT_EQ(exitText(launched.status), "exit 1") << launched.output;
    EXPECT_EQ(launched.output,
              "dinner: the table folder '" + refused.folder + "' " + refused.problem + "\n");
    EXPECT_FALSE(succeeded(shell(tmux("has-session -t =symposium"))));
  }
}

// The folder reaches the philosophers as it is: blanks, glob characters and a leading dash
// neither split it, nor match another folder, nor read as an option.
TEST_F(DinnerLauncher, SeatsThePhilosophersInATableFolderOfAnyName) {
  const std::string name = "-a [b]* c";
  const std::string folder = run_.root + "/" + name;
  const std::string lookalike = run_.root + "/-a b c";  // what the glob would match
  ASSERT_TRUE(succeeded(shell("mkdir -- '" + folder + "' '" + lookalike + "'")));
  const Shell launched = launch("--table-dir '" + name + "' 2", run_.root);
  ASSERT_TRUE(succeeded(launched)) << launched.output;
  // A folder of this machine's disk, such as an empty mount point, gives a dinner of this
  // machine alone: one line says so.
  const std::string type = shell("findmnt -n -o FSTYPE -T '" + folder + "'").output;
  EXPECT_EQ(launched.output.substr(0, launched.output.find('\n') + 1), "dinner: " + folder + " is on this machine's own disk (" +
                                 type.substr(0, type.size() - 1) +
                                 "); no other machine sees the table there unless this machine "
                                 "serves the folder (docs/shared-folder.md).\n");

  const std::string philosopher = "=symposium:0.0";
  ASSERT_TRUE(eventually([&] {
    return paneText(philosopher).find("Beendigung mit") != std::string::npos;
  })) << paneText(philosopher);
  const Shell paths = shell(tmux("list-panes -s -t =symposium -F '#{pane_current_path}'"));
  const std::string work = folder + "/work-" + shell("uname -n").output;  // ends with "\n"
  EXPECT_EQ(paths.output, work + work + work) << paths.output;
  shell(tmux("send-keys -t " + philosopher + " x"));
  EXPECT_TRUE(eventually([&] { return fileExists(folder + "/dat/Sema.txt"); }));
  EXPECT_EQ(shell("ls -A '" + lookalike + "'").output, "");
}

// A run folder whose name begins with a dash (SYMPOSIUM_RUN_DIR, relative to where the
// launcher is started) is made and used as a folder, never read as an option.
TEST_F(DinnerLauncher, MakesARunFolderWhoseNameBeginsWithADash) {
  for (const std::string name : {"-x", "--help"}) {
    const Shell launched = launchWith(outside(), "2", name, run_.root);
    ASSERT_TRUE(succeeded(launched)) << launched.output;
    EXPECT_EQ(launched.output.find("mkdir"), std::string::npos) << launched.output;
    const std::string work = run_.root + "/" + name + "/work\n";
    EXPECT_EQ(shell(tmux("list-panes -s -t =symposium -F '#{pane_current_path}'")).output,
              work + work + work);
    shell(tmux("kill-server"));
  }
}

TEST_F(DinnerLauncher, InstalledRunsTheProgramsBesideIt) {
  const std::string prefix = run_.root + "/prefix";
  ASSERT_TRUE(succeeded(
      shell("'" SYMPOSIUM_CMAKE "' --install '" SYMPOSIUM_BIN_DIR "' --prefix '" + prefix + "'")));
  const Shell launched = shell(
      "env -u TMUX -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u SYMPOSIUM_BIN_DIR -u SYMPOSIUM_RUN_DIR "
      "HOME='" +
      run_.root + "' '" + prefix + "/bin/dinner' -L " + socket_ + " --detached 1");
  ASSERT_TRUE(succeeded(launched)) << launched.output;
  const Shell started =
      shell(tmux("list-panes -s -t =symposium -F '#{pane_start_command} #{pane_current_path}'"));
  const std::string work = run_.root + "/.local/state/symposium/work";
  for (const char* program : {"/bin/symposium-plain\" ", "/bin/symposium-watch\" "}) {
    EXPECT_NE(started.output.find(prefix + program + work + "\n"), std::string::npos)
        << started.output;
  }
}

// Without tmux the launcher says what to install and how to run the dinner by hand instead. It
// needs no tmux to run, so it is not a test of the fixture, which skips without one.
TEST(DinnerLauncherWithoutTmux, PrintsTheCommandsForSeparateTerminals) {
  const TableFolder scope;
  const TempTable& run = scope.table;
  const std::string tools = run.root + "/tools";
  ASSERT_TRUE(succeeded(shell("mkdir '" + tools +
                              "' && for tool in bash env readlink dirname find mkdir rm; do "
                              "ln -s \"$(command -v $tool)\" '" +
                              tools + "'/; done")));
  const Shell launched = shell("env -u TMUX PATH='" + tools + "' SYMPOSIUM_RUN_DIR='" + run.root +
                               "' SYMPOSIUM_BIN_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                               "/scripts/dinner' atomic");
  EXPECT_TRUE(WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == 1) << launched.status;
  EXPECT_NE(launched.output.find("apt-get install tmux"), std::string::npos) << launched.output;
  EXPECT_NE(
      launched.output.find("cd " + run.workDir + " && " SYMPOSIUM_BIN_DIR "/symposium-atomic\n"),
      std::string::npos)
      << launched.output;
  EXPECT_NE(
      launched.output.find("cd " + run.workDir + " && " SYMPOSIUM_BIN_DIR "/symposium-watch\n"),
      std::string::npos)
      << launched.output;
}

// With --lab the lab's view takes the watch's place and starts the philosophers itself; each
// pane shows its philosopher's window and types into it through the lab; ending the session
// ends the lab, every philosopher and every pane.
TEST_F(DinnerLauncher, TheLabDinnerShowsThePhilosophersThroughTheLab) {
  ASSERT_TRUE(succeeded(launch("--lab 2")));
  // The view gets a second row of lines beside the help and a blank pane: it needs them.
  const std::vector<std::string> layout = {"40x12 symposium-lab", "40x12 symposium-lab",
                                           "96x25 symposium-lab", "40x12 sleep", "40x12 sleep"};
  ASSERT_TRUE(eventually([&] { return panes() == layout; })) << testing::PrintToString(panes());
  // Each pane says on its border which philosopher it shows.
  const Shell titles = shell(tmux("list-panes -t =symposium -F '#{pane_title}'"));
  EXPECT_EQ(titles.output,
            "philosopher 0 (plain)\nhelp\nphilosopher 1 (plain)\n\n"
            "the lab's view: 0-4 grant, r run, q end\n");
  EXPECT_EQ(shell(tmux("show-options -wv -t =symposium:0 pane-border-status")).output, "top\n");
  const std::string philosopher = "=symposium:0.0", lab = "=symposium:0.4";
  ASSERT_TRUE(eventually([&] {
    return paneText(philosopher).find("Beendigung mit") != std::string::npos;
  })) << paneText(philosopher);
  shell(tmux("send-keys -t " + philosopher + " x"));
  EXPECT_TRUE(eventually([&] {
    return paneText(lab).find("next: creates the table file") != std::string::npos;
  })) << paneText(lab);
  shell(tmux("send-keys -t " + lab + " 0"));
  EXPECT_TRUE(eventually([&] { return fileExists(run_.tablePath); }));

  const Shell pids = shell(tmux("list-panes -s -t =symposium -F '#{pane_pid}'"));
  std::set<pid_t> started;
  for (size_t at = 0; at < pids.output.size();) {
    started.insert(static_cast<pid_t>(atoi(pids.output.c_str() + at)));
    at = pids.output.find('\n', at) == std::string::npos ? pids.output.size()
                                                         : pids.output.find('\n', at) + 1;
  }
  started = withDescendants(started);
  ASSERT_GE(started.size(), 7u);  // five panes and the lab's two philosophers
  ASSERT_TRUE(succeeded(shell(tmux("kill-session -t =symposium"))));
  EXPECT_TRUE(eventually([&] { return !anyAlive(started); }));
}

// In a terminal too small for the lab's view beside the panes (here the tests' terminal of 40
// columns), the view gets a window of its own, as large as the terminal, and every philosopher
// keeps its pane of 40x12. When the terminal is resized, the view's window and the view follow
// it; the panes keep their size.
TEST_F(DinnerLauncher, TheLabsViewGetsAWindowOfItsOwnInASmallTerminal) {
  PtySession session = startInPty(
      "/usr/bin/env",
      {"-u", "TMUX", "SYMPOSIUM_TMUX_SOCKET=" + socket_, "HOME=" + run_.root,
       "SYMPOSIUM_RUN_DIR=" + run_.root, "SYMPOSIUM_BIN_DIR=" SYMPOSIUM_BIN_DIR, "TERM=xterm",
       SYMPOSIUM_SOURCE_DIR "/scripts/dinner", "--lab", "2"},
      run_.root);
  ASSERT_TRUE(waitForText(session, "the lab's view has a window of its own", kPatience))
      << outputOf(session);
  const auto windows = [&] {
    return shell(tmux("list-panes -s -t =symposium -F '#{window_name} #{pane_width}x#{pane_height} "
                      "#{pane_title}' | sort"))
        .output;
  };
  EXPECT_TRUE(eventually([&] {
    return windows() ==
           "symposium 40x12 \n"
           "symposium 40x12 help\n"
           "symposium 40x12 philosopher 0 (plain)\n"
           "symposium 40x12 philosopher 1 (plain)\n"
           "symposium-lab 40x9 the lab's view: 0-4 grant, r run, q end\n";
  })) << windows();

  const auto shownWindow = [&] { return shell(tmux("list-clients -F '#{window_name}'")).output; };
  ASSERT_TRUE(eventually([&] { return shownWindow() == "symposium\n"; })) << "no client attached";
  typeKeys(session, "\x02n");  // Ctrl+b n: to the view
  ASSERT_TRUE(eventually([&] { return shownWindow() == "symposium-lab\n"; })) << shownWindow();
  winsize terminal{};
  terminal.ws_col = 80;
  terminal.ws_row = 24;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &terminal), 0);
  EXPECT_TRUE(eventually([&] {
    return windows() ==
           "symposium 40x12 \n"
           "symposium 40x12 help\n"
           "symposium 40x12 philosopher 0 (plain)\n"
           "symposium 40x12 philosopher 1 (plain)\n"
           "symposium-lab 80x23 the lab's view: 0-4 grant, r run, q end\n";
  })) << windows();
  // The whole line of keys, which 40 columns cut, in the view drawn anew for 80.
  EXPECT_TRUE(paneShows("=symposium:1", socket_, "s source  q end")) << paneText("=symposium:1");
  ASSERT_TRUE(succeeded(shell(tmux("kill-session -t =symposium"))));
  waitForExit(session, kPatience);
}

}  // namespace
