// A dinner of two across a network file system: each philosopher on a mount of its own of one
// exported folder, as two machines of a lab would sit at one table. scripts/test-share serves
// the folder over SFTP and mounts it; the environment says where:
//   SYMPOSIUM_SHARE_EXPORT        the server's own folder: the table as the server holds it
//   SYMPOSIUM_SHARE_DIRECT_A, _B  two mounts as the guide has them: the client's data cache off,
//                                 its writes synchronous, no names cached in the kernel, and a
//                                 server that stops answering given up after about 20 s
//   SYMPOSIUM_SHARE_CACHED_A, _B  two mounts with sshfs's defaults
//   SYMPOSIUM_SHARE_FREEZE_SERVER a command that stops the server's sessions (SIGSTOP), as a lost
//                                 network looks to the clients
//   SYMPOSIUM_SHARE_HANDOVER      the lock's hand-over timer, symposium-handover
// The server's freeze comes last: the cases run in the order they are written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/dinner_support.h"
#include "support/child_process.h"

namespace {

// How long a philosopher on a stale mount is given to see a release that happened.
constexpr int kReleaseBound = 5000;

std::string fromEnvironment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// One case's table on the share: dat/ and a working folder per philosopher, each reached
// through that philosopher's mount, the table read on the server's side.
struct SharedTable {
  TempTable a;         // workDir through mount A; tablePath on the server
  TempTable b;         // workDir through mount B
  std::string server;  // the case's folder in the export
};

SharedTable makeSharedTable(const std::string& exportDir, const std::string& caseName,
                            const std::string& mountA, const std::string& mountB) {
  SharedTable shared;
  shared.server = exportDir + "/" + caseName;
  for (const char* folder : {"", "/dat", "/work-a", "/work-b"})
    mkdir((shared.server + folder).c_str(), 0755);
  shared.a.workDir = mountA + "/" + caseName + "/work-a";
  shared.b.workDir = mountB + "/" + caseName + "/work-b";
  shared.a.tablePath = shared.b.tablePath = shared.server + "/dat/Sema.txt";
  return shared;
}

class SharedFolder : public testing::Test {
 protected:
  void SetUp() override {
    exportDir_ = fromEnvironment("SYMPOSIUM_SHARE_EXPORT");
    if (exportDir_.empty())
      GTEST_SKIP() << "runs through scripts/test-share, which mounts the share";
  }

  // The case's folder on the mounts named by the two variables; A on the server's own disk
  // where its variable is null.
  SharedTable table(const char* mountA, const char* mountB, const std::string& suffix = "") {
    static int made = 0;  // a folder of its own for every case, also when cases repeat
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name() +
                             suffix + "-" + std::to_string(++made);
    return makeSharedTable(exportDir_, name,
                           mountA != nullptr ? fromEnvironment(mountA) : exportDir_,
                           fromEnvironment(mountB));
  }

  std::string exportDir_;
};

// The end of a philosopher's output: a polling philosopher prints without pause.
std::string tailOf(const std::string& output) {
  return visible(output.substr(output.size() > 400 ? output.size() - 400 : 0));
}

std::vector<std::string> closingWindow(int index) {
  return {"[" + std::to_string(index) + "] Diner beendet!", "", "(weiter mit bel. Taste)"};
}

std::vector<std::string> lastClosingWindow(int index) {
  const std::string prefix = "[" + std::to_string(index) + "] ";
  return {prefix + "Philosophen dinieren nie allein!", prefix + "Diner beendet!", "",
          "(weiter mit bel. Taste)"};
}

enum Road { kWholeRoad, kStalledByTheLockRace };

// The whole road of a dinner of two, A at seat 0 and B at seat 1, with the table read on the
// server's side at every step.
//
// One outcome of the lock's race is not a fault of the share: A's entry at the end of its meal
// and one of hungry B's entries can both read the lock free, since a take needs a round trip to
// reach the server; B's kept lock then names A as the holder (its record read A's take), and B
// polls until A's next access, long after this step. The road then stops there.
void playDinnerOfTwo(const SharedTable& shared, Road* road) {
  *road = kWholeRoad;
  const std::string& onServer = shared.a.tablePath;
  PtySession a = seatPhilosopher(shared.a, "symposium-plain", 0);
  PtySession b = seatPhilosopher(shared.b, "symposium-plain", 1);
  ASSERT_TRUE(waitForWindow(b, thinkingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(onServer, {0, 1, 2, {0, 0}, 0}, kPatience));

  typeKeys(a, " ");
  ASSERT_TRUE(waitForWindow(a, eatingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(onServer, {0, 0, 2, {2, 0}, 1}, kPatience));

  // B polls through its own mount while A eats, and waits.
  const size_t markB = outputMark(b);
  typeKeys(b, " ");
  EXPECT_TRUE(waitForTableBelowLock(onServer, {0, 0, 2, {2, 1}, 1}, kPatience));
  EXPECT_TRUE(waitForCount(b, "[1] Zugriffsversuch\r", markB, 50, kPatience));
  EXPECT_EQ(countInOutput(b, "Ich koennte doch essen!", markB), 0u) << "A eats";

  // A's release, written through mount A, reaches B's next read through mount B.
  typeKeys(a, " ");
  EXPECT_TRUE(waitForWindow(a, thinkingWindow(0), kPatience));
  const testing::AssertionResult bEats = waitForWindow(b, eatingWindow(1), kPatience);
  if (!bEats && readFile(onServer) == tableText({1, 0, 2, {0, 1}, 1})) {
    *road = kStalledByTheLockRace;
    return;
  }
  EXPECT_TRUE(bEats);
  EXPECT_TRUE(waitForRestingTable(onServer, {0, 1, 2, {0, 2}, 1}, kPatience));

  typeKeys(a, kEsc);
  ASSERT_TRUE(waitForWindow(a, closingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(onServer, {0, 0, 1, {-1}, 2}, kPatience));
  typeKeys(a, " ");
  EXPECT_EQ(exitOf(a), "exit 1");

  typeKeys(b, " ");
  ASSERT_TRUE(waitForWindow(b, lastClosingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(onServer, {0, 1, 0, {}, -1}, kPatience));
  typeKeys(b, " ");
  EXPECT_EQ(exitOf(b), "exit 1");
}

// With the clients' data cache off and their writes synchronous, each poll reads what the other
// side wrote last: the dinner goes as on a local disk, and the table the server holds is whole
// at every step; the same with A on the server's own disk.
TEST_F(SharedFolder, ADinnerOfTwoOnMountsWithoutCacheGoesAsOnALocalDisk) {
  const struct {
    const char* name;
    const char* mountA;  // null: the server's own folder
  } sides[] = {{"-two-mounts", "SYMPOSIUM_SHARE_DIRECT_A"}, {"-server-and-mount", nullptr}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side.name);
    Road road = kWholeRoad;
    playDinnerOfTwo(table(side.mountA, "SYMPOSIUM_SHARE_DIRECT_B", side.name), &road);
    if (road == kStalledByTheLockRace) {
      printf("(%s: the lock's race stalled B; the road once more)\n", side.name);
      playDinnerOfTwo(
          table(side.mountA, "SYMPOSIUM_SHARE_DIRECT_B", std::string(side.name) + "-again"), &road);
    }
    EXPECT_EQ(road, kWholeRoad) << "the lock's race stalled B twice";
    if (HasFatalFailure()) return;
  }
}

// The lock's hand-over, 20 times, from a holder on mount A to a waiter polling on mount B in the
// lock's own code: every release reaches the waiter, and no waiter enters while the lock is held
// (a take that the server has not yet got when the other side reads: writes behind the
// program's back, which sshfs_sync turns off).
TEST_F(SharedFolder, EveryHandOverOfTheLockIsSeenAndNoneEntersWhileHeld) {
  const SharedTable shared = table("SYMPOSIUM_SHARE_DIRECT_A", "SYMPOSIUM_SHARE_DIRECT_B");
  const Child run = runCommand("'" + fromEnvironment("SYMPOSIUM_SHARE_HANDOVER") + "' '" +
                               shared.a.workDir + "' '" + shared.b.workDir + "' 2>&1");
  ASSERT_EQ(exitText(run.status), "exit 0") << run.output;
  const std::string summary = run.output.substr(run.output.rfind("\nseen ") + 1);
  int seen = -1, times = -1, neverSeen = -1, enteredWhileHeld = -1;
  ASSERT_EQ(sscanf(summary.c_str(), "seen %d of %d", &seen, &times), 2) << summary;
  const size_t never = summary.find("never seen ");
  ASSERT_NE(never, std::string::npos) << summary;
  ASSERT_EQ(sscanf(summary.c_str() + never, "never seen %d, entered while held %d", &neverSeen,
                   &enteredWhileHeld),
            2)
      << summary;
  EXPECT_EQ(seen, 20) << summary;
  EXPECT_EQ(neverSeen, 0) << summary;
  EXPECT_EQ(enteredWhileHeld, 0) << summary;
}

// After a dinner the table is removed by hand on the server, as the guide says: the next
// philosopher on a client that had the old table open takes a seat at a new one at once. A
// client whose kernel still holds the old file's name (for 20 s with sshfs's defaults) can
// neither open the old file nor create a new one.
TEST_F(SharedFolder, ATableRemovedOnTheServerMakesWayForANewDinnerAtOnce) {
  const SharedTable shared = table("SYMPOSIUM_SHARE_DIRECT_A", "SYMPOSIUM_SHARE_DIRECT_B");
  {
    PtySession first = seatPhilosopher(shared.b, "symposium-plain", 0);
    typeKeys(first, kEsc);
    ASSERT_TRUE(waitForWindow(first, lastClosingWindow(0), kPatience));
    typeKeys(first, " ");
    ASSERT_EQ(exitOf(first), "exit 1");
  }
  ASSERT_EQ(unlink((shared.server + "/dat/Sema.txt").c_str()), 0);
  PtySession next = startPhilosopher(shared.b, "symposium-plain");
  EXPECT_TRUE(waitForOutput(next, "Ich habe den Index 0!", 0, kPatience)) << visible(outputOf(next));
  EXPECT_TRUE(waitForTable(shared.server + "/dat/Sema.txt", {0, 0, 1, {0}, 0}, kPatience));
}

// One meal of A with B growing hungry beside it, on mounts with their default cache: true once
// a stale read shows (B eats while A eats, or a release is not seen within the bound), false
// when both saw everything and think again.
bool aStaleReadShowsInOneRound(PtySession& a, PtySession& b) {
  typeKeys(a, " ");
  if (!waitForWindow(a, eatingWindow(0), kReleaseBound)) return true;  // B's last release
  const size_t markB = outputMark(b);
  typeKeys(b, " ");
  EXPECT_TRUE(waitForOutput(b, "[1] Zugriffsversuch", markB, kPatience));
  if (waitForWindow(b, eatingWindow(1), kReleaseBound)) {
    EXPECT_EQ(windowOf(outputOf(a)), eatingWindow(0)) << "A still eats while B eats";
    return true;
  }
  // A's meal ends: A's entry may read B's take of the lock and never its release, or B may
  // never read A's release.
  typeKeys(a, " ");
  if (!waitForWindow(a, thinkingWindow(0), kReleaseBound)) return true;
  if (!waitForWindow(b, eatingWindow(1), kReleaseBound)) return true;
  typeKeys(b, " ");
  return !waitForWindow(b, thinkingWindow(1), kReleaseBound);
}

// With sshfs's defaults, each philosopher reads the table from its own client's cache: B eats
// while A eats, or one of them never sees the other's release. Each shows why the guide turns
// the cache off. A client may refresh its copy just in time, now and then: a few rounds are
// played until one shows it.
TEST_F(SharedFolder, OnMountsWithTheirDefaultCacheAReleaseOrAMealIsNotSeen) {
  constexpr int kRounds = 4;
  const SharedTable shared = table("SYMPOSIUM_SHARE_CACHED_A", "SYMPOSIUM_SHARE_CACHED_B");
  PtySession a = seatPhilosopher(shared.a, "symposium-plain", 0);
  PtySession b = seatPhilosopher(shared.b, "symposium-plain", 1);
  ASSERT_TRUE(waitForWindow(b, thinkingWindow(1), kPatience));
  int round = 1;
  while (round <= kRounds && !aStaleReadShowsInOneRound(a, b)) ++round;
  EXPECT_LE(round, kRounds) << "A and B saw each other's releases through mounts with their "
                               "default cache in every round: the stale read did not show";
}

// The mount options cannot be read back, so the launcher warns on every mount of a network file
// system, and still opens the watch.
TEST_F(SharedFolder, TheLauncherWarnsThatTheLockNeedsTheClientCacheOff) {
  if (runCommand("command -v tmux").status != 0) GTEST_SKIP() << "no tmux";
  const SharedTable shared = table("SYMPOSIUM_SHARE_DIRECT_A", "SYMPOSIUM_SHARE_DIRECT_B");
  const std::string folder = shared.a.workDir.substr(0, shared.a.workDir.rfind('/'));
  const std::string socket = "symposium-share-" + std::to_string(getpid());
  const Child launched =
      runCommand("env -u TMUX SYMPOSIUM_BIN_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                 "/scripts/dinner' -L " +
                 socket + " --detached --watch-only --table-dir '" + folder + "' 2>&1");
  // A server that ends leaves its socket file behind.
  runCommand("tmux -L " + socket +
             " kill-server 2>/dev/null; rm -f \"${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/" + socket +
             "\"");
  EXPECT_EQ(exitText(launched.status), "exit 0") << launched.output;
  EXPECT_EQ(launched.output.substr(0, launched.output.find('\n') + 1),
            "dinner: " + folder +
                " is on a shared file system (fuse.sshfs); the lock works only with the "
                "client's data cache off: mount with -o direct_io,sshfs_sync,entry_timeout=0,"
                "reconnect,ServerAliveInterval=5,ServerAliveCountMax=3,ConnectTimeout=10 "
                "(docs/shared-folder.md).\n");
}

// A stress run with its philosophers alternating between the two mounts ends (every philosopher
// leaves, or the run names the dinner stranded; how the last two leave the table is the lock's
// race, as on a local disk) and clears its folder on the share.
TEST_F(SharedFolder, AStressRunAcrossTwoMountsEndsAndClearsTheShare) {
  const std::string a = fromEnvironment("SYMPOSIUM_SHARE_DIRECT_A");
  const std::string b = fromEnvironment("SYMPOSIUM_SHARE_DIRECT_B");
  const Child run = runCommand("SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                               "/scripts/stress' --seats 4 --seconds 3 --across '" +
                               a + "," + b + "' 2>&1");
  // The lock's races can strand a dinner where no key reaches anyone (a lock held for a seat that
  // has left, a count below a seat still dining; the run then ends it and names it), and an
  // ending overwritten can leave a seat eating that has gone, its neighbour hungry for good (the
  // run counts the ending). Any other philosopher killed is a fault.
  const bool stranded = run.output.find(" (stranded") != std::string::npos;
  const bool endingOverwritten =
      run.output.find("endings overwritten in the table: 0\n") == std::string::npos;
  if (stranded) {
    EXPECT_EQ(exitText(run.status), "exit 2") << run.output;
  } else if (!endingOverwritten) {
    EXPECT_EQ(exitText(run.status), "exit 0") << run.output;
    EXPECT_NE(run.output.find("left behind and killed: none"), std::string::npos) << run.output;
  } else {  // everyone left after the Esc given again, or the rest had to be killed
    const std::string status = exitText(run.status);
    EXPECT_TRUE(status == "exit 0" || status == "exit 2") << run.output;
  }
  EXPECT_EQ(runCommand("ls -A '" + exportDir_ + "' | grep symposium-stress").output, "");
}

// How long the guide's mounts wait for a server that no longer answers before their calls fail:
// about 20 s (a keep-alive every 5 s, 3 unanswered), within 30.
constexpr int kServerGivenUp = 30000;

// The processes in uninterruptible sleep whose working folder is in one of the folders.
std::string sleepersIn(const std::vector<std::string>& folders) {
  return runCommand("for p in /proc/[0-9]*; do state=$(sed 's/.*) //' $p/stat 2>/dev/null | "
                    "cut -c1); [ \"$state\" = D ] || continue; cwd=$(readlink $p/cwd); "
                    "for f in '" +
                    folders[0] + "' '" + folders[1] +
                    "'; do case $cwd in \"$f\"*) echo ${p#/proc/} $cwd;; esac; done; done")
      .output;
}

// The server stops answering in the middle of a dinner (its sessions stopped, as a lost network
// looks to the clients). Within the bound the mounts give it up: the hungry philosopher's poll
// fails, it says so and ends; the eating one ends at its Esc, its leaving failing too; the watch
// still takes its key; nothing is left waiting in the file system.
TEST_F(SharedFolder, EveryoneEndsWhenTheServerStopsAnsweringMidDinner) {
  const std::string freezeServer = fromEnvironment("SYMPOSIUM_SHARE_FREEZE_SERVER");
  ASSERT_FALSE(freezeServer.empty());
  const SharedTable shared = table("SYMPOSIUM_SHARE_DIRECT_A", "SYMPOSIUM_SHARE_DIRECT_B");
  PtySession a = seatPhilosopher(shared.a, "symposium-plain", 0);
  PtySession b = seatPhilosopher(shared.b, "symposium-plain", 1);
  const std::string tableOnB = shared.b.workDir + "/../dat/Sema.txt";
  PtySession watch = startInPty(programPath("symposium-watch"), {"--table", tableOnB}, shared.b.workDir);
  ASSERT_TRUE(waitForWindow(b, thinkingWindow(1), kPatience));
  typeKeys(a, " ");
  ASSERT_TRUE(waitForWindow(a, eatingWindow(0), kPatience));
  const size_t markB = outputMark(b);
  typeKeys(b, " ");
  ASSERT_TRUE(waitForOutput(b, "[1] Zugriffsversuch", markB, kPatience));

  ASSERT_EQ(exitText(runCommand(freezeServer).status), "exit 0") << "the server did not stop";
  const auto frozenAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitForOutput(b, "symposium-plain: cannot read or write ../dat/Sema.txt", markB,
                            kServerGivenUp))
      << tailOf(outputOf(b));
  const std::chrono::duration<double> untilItEnded = std::chrono::steady_clock::now() - frozenAt;
  printf("(the hungry philosopher ended %.1f s after the server stopped answering)\n",
         untilItEnded.count());
  EXPECT_EQ(exitOf(b), "exit 0");

  typeKeys(a, kEsc);
  int status = kStillRunning;
  for (int key = 0; key < 30 && status == kStillRunning; ++key) {
    status = waitForExit(a, kServerGivenUp / 30);
    if (status == kStillRunning) typeKeys(a, " ");  // past its closing messages
  }
  EXPECT_TRUE(WIFEXITED(status)) << exitText(status) << ": " << tailOf(outputOf(a));

  typeKeys(watch, "q");
  EXPECT_EQ(exitText(waitForExit(watch, kServerGivenUp)), "exit 0") << tailOf(outputOf(watch));
  EXPECT_EQ(sleepersIn({fromEnvironment("SYMPOSIUM_SHARE_DIRECT_A"),
                        fromEnvironment("SYMPOSIUM_SHARE_DIRECT_B")}),
            "");
}

}  // namespace
