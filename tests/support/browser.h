// A real browser for the tests of the watch's page: Debian's chromium, headless, driven through
// chromedriver's WebDriver HTTP interface.
//
//   Browser browser;
//   if (!startBrowser(browser)) GTEST_SKIP() << browser.missing;
//   ASSERT_TRUE(openPage(browser, url));
//   std::string status = evaluate(browser, "return document.title");  // the value as JSON
//
// chromedriver runs as a child of the test, in a process group of its own, with a fresh, empty
// profile folder; ending the browser ends the session, the group and everything the driver
// started, and removes the folder.
#pragma once

#include <string>

#include "support/child_process.h"

struct Browser {
  Child driver;         // chromedriver, leader of its own process group
  int port = 0;         // where it listens, on 127.0.0.1
  std::string session;  // the WebDriver session id
  std::string profile;  // a fresh folder; profile/ in it is the --user-data-dir
  std::string missing;  // why there is no browser: a program not installed
  std::string failure;  // why starting it failed otherwise
};

// Starts chromedriver and a headless chromium. False with missing set when chromium or
// chromedriver is not installed, with failure set when they did not start.
bool startBrowser(Browser& browser);

// Loads a page and waits until it is loaded.
bool openPage(Browser& browser, const std::string& url);

// Sets the size of the browser's window in pixels.
bool sizeWindow(Browser& browser, int width, int height);

// Runs a script in the page and returns its value as JSON text ("null" on failure, with the
// error in failure).
std::string evaluate(Browser& browser, const std::string& script);

// Ends the session and the driver; safe to call twice.
void stopBrowser(Browser& browser);
