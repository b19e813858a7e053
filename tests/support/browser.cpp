/*
 * Drives a headless Chromium by sending WebDriver commands as JSON over HTTP to a chromedriver
 * child process. Starting finds the programs, makes a profile folder, reads the driver's port from
 * its output and opens a session; page loads, window sizes and scripts then go through one shared
 * request helper under that session's id. Problems are gathered as text in the Browser, together
 * with the driver's output and the end of its log. Stopping undoes the start in reverse order and
 * also cleans up after a start that failed halfway.
 */
#include "browser.h"

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kDriverStartMillis = 10000;
constexpr size_t kLogTailBytes = 4000;  // of the driver's log, in a failure

// Tries each folder of PATH in order and returns the first candidate that may be executed, or ""
// if there is none. With "/usr/bin:/bin" the first end is 8, the next start 9 and the last end 13;
// start then becomes 14, past the size, and the loop stops.
std::string programOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The port the driver names once it listens ("... started successfully on port N."), or 0.
int driverPort(Child& driver) {
  const std::string marker = "successfully on port ";
  for (int waited = 0; waited < kDriverStartMillis && isRunning(driver); waited += 50) {
    const size_t at = driver.output.find(marker);
    // The full stop must have arrived too: output comes in pieces, and a port cut off after its
    // first digits would be read as a smaller number.
    if (at != std::string::npos && driver.output.find('.', at) != std::string::npos)
      return atoi(driver.output.c_str() + at + marker.size());
    // With the "?" the text doesn't match the driver's message, so this waits out its 50 ms
    // instead of returning at once when only part of the number is there.
    waitForOutput(driver, marker + "?", 50);  // collects what came meanwhile
  }
  return 0;
}

std::string driverLogPath(const Browser& browser) {
  return browser.profile + "/chromedriver.log";
}

// What the driver said, for a failure: how it ended if it did, what it printed, and the end of
// its log (which names chromium's own complaint when the browser would not start).
std::string driverOutput(Browser& browser) {
  std::ostringstream text;
  if (!isRunning(browser.driver))
    text << "chromedriver ended: " << exitText(browser.driver.status) << "\n";
  if (!browser.driver.output.empty()) text << "its output:\n" << browser.driver.output;
  if (!browser.driver.errors.empty()) text << "its errors:\n" << browser.driver.errors;
  std::ifstream log(driverLogPath(browser));
  std::ostringstream logged;
  logged << log.rdbuf();
  std::string whole = logged.str();
  // A log of 5000 bytes loses its first 1000 and gets "..." in their place.
  if (whole.size() > kLogTailBytes) whole = "...\n" + whole.substr(whole.size() - kLogTailBytes);
  if (!whole.empty()) text << "the end of its log (" << driverLogPath(browser) << "):\n" << whole;
  return text.str();
}

// Chromium as root needs its sandbox off; as anybody else it keeps it.
json chromiumArguments(const std::string& profile) {
  json arguments = {"--headless",
                    "--disable-gpu",
                    "--disable-quic",
                    "--no-first-run",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--window-size=1280,900",
                    "--user-data-dir=" + profile};
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  return arguments;
}

// One WebDriver command: the "value" of its answer, or null with the reason in failure.
json command(Browser& browser, const char* method, const std::string& path, const json& body) {
  httplib::Client driver("127.0.0.1", browser.port);
  // The driver answers a page load only when it is done, so a read may take long.
  driver.set_read_timeout(30, 0);
  const std::string text = body.dump();
  httplib::Result answer = std::string(method) == "POST"
                               ? driver.Post(path.c_str(), text, "application/json")
                               : driver.Delete(path.c_str());
  if (!answer) {
    browser.failure = "no answer from chromedriver to " + path + "\n" + driverOutput(browser);
    return nullptr;
  }
  // With false as the last argument, malformed JSON gives a discarded value instead of an
  // exception.
  const json parsed = json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    browser.failure = "chromedriver answered " + answer->body + "\n" + driverOutput(browser);
    return nullptr;
  }
  // Checked after parsing, because WebDriver puts the error's description into "value" as well.
  if (answer->status != 200) {
    browser.failure = parsed["value"].dump() + "\n" + driverOutput(browser);
    return nullptr;
  }
  return parsed["value"];
}

}  // namespace

bool startBrowser(Browser& browser) {
  const std::string driver = programOnPath("chromedriver");
  if (driver.empty() || access(kChromium, X_OK) != 0) {
    browser.missing =
        "chromium or chromedriver is not installed (Debian: chromium chromium-driver)";
    return false;
  }
  // An array, not a pointer to a literal, since mkdtemp writes the folder's real name over the
  // X's.
  char pattern[] = "/tmp/symposium-browser-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    browser.failure = "no folder for the browser's profile";
    return false;
  }
  browser.profile = pattern;
  const auto started = std::chrono::steady_clock::now();
  // Port 0 lets the system choose a free one, so several drivers can run at once; driverPort then
  // learns which it was.
  browser.driver = startProgram({driver, "--port=0", "--log-path=" + driverLogPath(browser)});
  browser.port = driverPort(browser.driver);
  if (browser.port == 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    browser.failure = "chromedriver did not start (after " + std::to_string(waited.count()) +
                      " ms)\n" + driverOutput(browser);
    return false;
  }
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"goog:chromeOptions",
           {{"binary", kChromium}, {"args", chromiumArguments(browser.profile + "/profile")}}}}}}}};
  const json session = command(browser, "POST", "/session", capabilities);
  // A failed command returned null, which is no object, and has already set failure.
  if (!session.is_object() || !session.contains("sessionId")) return false;
  browser.session = session["sessionId"].get<std::string>();
  return true;
}

bool openPage(Browser& browser, const std::string& url) {
  command(browser, "POST", "/session/" + browser.session + "/url", {{"url", url}});
  // A successful command leaves failure as it was, so this is also false after an earlier command
  // failed.
  return browser.failure.empty();
}

bool sizeWindow(Browser& browser, int width, int height) {
  command(browser, "POST", "/session/" + browser.session + "/window/rect",
          {{"width", width}, {"height", height}});
  return browser.failure.empty();
}

// The script is run as the body of a function, so it needs a return to give a value. A string
// comes back with its JSON quotes.
std::string evaluate(Browser& browser, const std::string& script) {
  const json body = {{"script", script}, {"args", json::array()}};
  return command(browser, "POST", "/session/" + browser.session + "/execute/sync", body).dump();
}

// The session ends first, while the driver can still answer; the folder goes last, once the
// processes that write to it are killed.
void stopBrowser(Browser& browser) {
  if (!browser.session.empty()) command(browser, "DELETE", "/session/" + browser.session, {});
  browser.session.clear();
  stopChild(browser.driver);  // the driver and whatever of its group outlived the session
  // Only a folder with the prefix used at the start is removed. An empty profile, after an early
  // failure or a second call, doesn't match.
  if (browser.profile.rfind("/tmp/symposium-browser-", 0) == 0) {
    const std::string removal = "rm -rf '" + browser.profile + "'";
    if (system(removal.c_str()) != 0) perror("rm");
  }
  browser.profile.clear();
}
