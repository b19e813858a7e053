#include "browser.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kDriverStartMillis = 10000;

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

// Waits until the driver's log names its port ("... started successfully on port N.").
int readDriverPort(const std::string& log) {
  const std::string marker = "successfully on port ";
  for (int waited = 0; waited < kDriverStartMillis; waited += 50) {
    FILE* said = fopen(log.c_str(), "r");
    char line[512];
    while (said != nullptr && fgets(line, sizeof line, said) != nullptr) {
      const char* at = strstr(line, marker.c_str());
      if (at != nullptr) {
        fclose(said);
        return atoi(at + marker.size());
      }
    }
    if (said != nullptr) fclose(said);
    usleep(50 * 1000);
  }
  return 0;
}

// The driver writes into a file, so that it never meets a full or closed pipe.
pid_t startDriver(const std::string& driver, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output >= 0) dup2(output, 1);
    execl(driver.c_str(), driver.c_str(), "--port=0", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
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
  driver.set_read_timeout(30, 0);
  const std::string text = body.dump();
  httplib::Result answer = std::string(method) == "POST"
                               ? driver.Post(path.c_str(), text, "application/json")
                               : driver.Delete(path.c_str());
  if (!answer) {
    browser.failure = "no answer from chromedriver to " + path;
    return nullptr;
  }
  const json parsed = json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    browser.failure = "chromedriver answered " + answer->body;
    return nullptr;
  }
  if (answer->status != 200) {
    browser.failure = parsed["value"].dump();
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
  char pattern[] = "/tmp/symposium-browser-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    browser.failure = "no folder for the browser's profile";
    return false;
  }
  browser.profile = pattern;
  const std::string log = browser.profile + "/chromedriver.log";
  browser.driver = startDriver(driver, log);
  browser.port = browser.driver > 0 ? readDriverPort(log) : 0;
  if (browser.port == 0) {
    browser.failure = "chromedriver did not start";
    return false;
  }
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"goog:chromeOptions",
           {{"binary", kChromium}, {"args", chromiumArguments(browser.profile + "/profile")}}}}}}}};
  const json session = command(browser, "POST", "/session", capabilities);
  if (!session.is_object() || !session.contains("sessionId")) return false;
  browser.session = session["sessionId"].get<std::string>();
  return true;
}

bool openPage(Browser& browser, const std::string& url) {
  command(browser, "POST", "/session/" + browser.session + "/url", {{"url", url}});
  return browser.failure.empty();
}

std::string evaluate(Browser& browser, const std::string& script) {
  const json body = {{"script", script}, {"args", json::array()}};
  return command(browser, "POST", "/session/" + browser.session + "/execute/sync", body).dump();
}

void stopBrowser(Browser& browser) {
  if (!browser.session.empty()) command(browser, "DELETE", "/session/" + browser.session, {});
  browser.session.clear();
  if (browser.driver > 0) {
    kill(-browser.driver, SIGTERM);
    waitpid(browser.driver, nullptr, 0);
    kill(-browser.driver, SIGKILL);  // whatever of the group outlived the driver
  }
  browser.driver = -1;
  if (browser.profile.rfind("/tmp/symposium-browser-", 0) == 0) {
    const std::string removal = "rm -rf '" + browser.profile + "'";
    if (system(removal.c_str()) != 0) perror("rm");
  }
  browser.profile.clear();
}
