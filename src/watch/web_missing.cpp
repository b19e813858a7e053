// The watch without its page, for a build that lacks the page's libraries (cpp-httplib and
// nlohmann-json): the window works as ever, and --http says why there is no page.
#include "watch/watch.h"

bool webViewBuilt() {
  return false;
}

bool parseWebAddress(const char*, WebAddress*) {
  return false;
}

bool startWebView(const WebAddress&) {
  return false;
}

const std::string& webViewUrl() {
  static const std::string none;
  return none;
}

void publishWebView(const TableView&, const Observation&, const WatchEvents&) {}

void stopWebView() {}
