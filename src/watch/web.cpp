// The watch's page: the table drawn in a browser, served over HTTP and kept current by
// Server-Sent Events.
//
// The server runs in a thread of its own beside the watch's loop. The loop hands it the table
// after each reading (publishWebView); a new state wakes every open event stream, which sends
// it on. Every request only reads: the page, its script and style, the stream and the current
// state. Other paths get 404 and other methods 405. Bound to loopback, a request must name the
// loopback in its Host header too, so that a web site whose name a resolver points at this
// machine cannot read the table through a visitor's browser.
#include <arpa/inet.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "posix/options.h"
#include "watch/watch.h"

namespace {

constexpr int kStreamGapMillis = 20;          // at most one state per stream in this time
constexpr int kKeepAliveSeconds = 15;         // a comment on a quiet stream finds closed ones
constexpr const char* kStreamRetry = "1000";  // ms until a browser reconnects a broken stream

struct WebView {
  httplib::Server server;           // the HTTP server of cpp-httplib
  std::thread thread;               // where it listens
  std::mutex mutex;                 // guards everything below
  std::condition_variable changed;  // a new state, or the end
  std::string state;                // the latest state as JSON
  std::string signature;            // the same without times: a new one is a change
  uint64_t version = 0;             // counts the changes published
  bool stopping = false;            // the watch ends: streams close
  bool loopbackOnly = false;        // bound to a loopback address: check the Host header
  std::string port;                 // the bound port, as text
  std::string url;                  // the address to open in a browser
};

WebView* web = nullptr;  // made by startWebView, lives until the process ends

// ---- Fixed parts of every answer ----

// The page loads nothing but its own script and style and opens no connection but its stream.
const httplib::Headers kSafeHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

bool isKnownPath(const std::string& path) {
  return path == "/" || path == "/table.js" || path == "/table.css" || path == "/events" ||
         path == "/state";
}

bool hostAllowed(const httplib::Request& request) {
  if (!web->loopbackOnly) return true;
  const std::string host = request.get_header_value("Host");
  return host == "127.0.0.1:" + web->port || host == "localhost:" + web->port ||
         host == "[::1]:" + web->port;
}

void refuse(httplib::Response& response, int status, const char* text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

// Decides before any route whether a request is answered at all.
httplib::Server::HandlerResponse screenRequest(const httplib::Request& request,
                                               httplib::Response& response) {
  if (!hostAllowed(request)) {
    refuse(response, 403, "Nur ueber die Loopback-Adresse erreichbar.\n");
  } else if (!isKnownPath(request.path)) {
    refuse(response, 404, "Nicht gefunden.\n");
  } else if (request.method != "GET" && request.method != "HEAD") {
    response.set_header("Allow", "GET, HEAD");
    refuse(response, 405, "Nur GET und HEAD: die Seite zeigt an und aendert nichts.\n");
  } else {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  return httplib::Server::HandlerResponse::Handled;
}

// ---- The event stream ----

std::string eventText(const std::string& state) {
  return "data: " + state + "\n\n";
}

// One turn of a stream: waits for a state newer than the one it sent last, or sends a comment
// when nothing changed for a while. Returns false when the browser has gone.
bool streamNextState(httplib::DataSink& sink, uint64_t& sentVersion) {
  std::string chunk;
  {
    std::unique_lock<std::mutex> lock(web->mutex);
    web->changed.wait_for(lock, std::chrono::seconds(kKeepAliveSeconds),
                          [&] { return web->stopping || web->version != sentVersion; });
    if (web->stopping) {
      lock.unlock();
      sink.done();
      return true;
    }
    if (web->version == sentVersion) {
      chunk = ":\n\n";
    } else {
      chunk = eventText(web->state);
      sentVersion = web->version;
    }
  }
  if (!sink.write(chunk.data(), chunk.size())) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kStreamGapMillis));
  return true;
}

void serveStream(httplib::Response& response) {
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider(
      "text/event-stream",
      [sentVersion = uint64_t{0}, greeted = false](size_t, httplib::DataSink& sink) mutable {
        if (!greeted) {
          greeted = true;
          const std::string retry = std::string("retry: ") + kStreamRetry + "\n\n";
          return sink.write(retry.data(), retry.size());
        }
        return streamNextState(sink, sentVersion);
      });
}

void serveState(httplib::Response& response) {
  std::lock_guard<std::mutex> lock(web->mutex);
  response.set_content(web->state, "application/json");
}

// The library's default also sets SO_REUSEPORT, which would let a second server take the same
// port beside this one; a port in use must be refused.
void reuseAddressOnly(socket_t socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void addRoutes(httplib::Server& server) {
  server.set_socket_options(reuseAddressOnly);
  server.set_default_headers(kSafeHeaders);
  server.set_pre_routing_handler(screenRequest);
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(webPage(), "text/html; charset=utf-8");
  });
  server.Get("/table.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(webScript(), "text/javascript; charset=utf-8");
  });
  server.Get("/table.css", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(webStyle(), "text/css; charset=utf-8");
  });
  server.Get("/events",
             [](const httplib::Request&, httplib::Response& response) { serveStream(response); });
  server.Get("/state",
             [](const httplib::Request&, httplib::Response& response) { serveState(response); });
}

// ---- Binding ----

bool isLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "::1";
}

std::string urlHost(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

bool webViewBuilt() {
  return true;
}

bool parseWebAddress(const char* text, WebAddress* address) {
  std::string given = text;
  std::string host = "127.0.0.1";
  const size_t colon = given.rfind(':');
  if (colon != std::string::npos) {
    host = given.substr(0, colon);
    given = given.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) != 1 &&
        inet_pton(AF_INET6, host.c_str(), bytes) != 1)
      return false;
  }
  int port = 0;
  if (given.find_first_not_of("0123456789") != std::string::npos ||
      !readWholeNumber(given, 0, 65535, &port))
    return false;
  address->host = host;
  address->port = port;
  return true;
}

bool startWebView(const WebAddress& address) {
  web = new WebView();
  addRoutes(web->server);
  int port = address.port;
  if (port == 0) {
    port = web->server.bind_to_any_port(address.host);
  } else if (!web->server.bind_to_port(address.host, port)) {
    port = -1;
  }
  if (port < 0) return false;
  web->loopbackOnly = isLoopback(address.host);
  web->port = std::to_string(port);
  web->url = "http://" + urlHost(address.host) + ":" + web->port + "/";
  web->thread = std::thread([] { web->server.listen_after_bind(); });
  return true;
}

const std::string& webViewUrl() {
  return web->url;
}

void publishWebView(const TableView& view, const Observation& seen, const WatchEvents& events) {
  std::string signature = webState(view, seen, events, false);
  std::lock_guard<std::mutex> lock(web->mutex);
  if (web->version > 0 && signature == web->signature) return;
  web->signature = std::move(signature);
  web->state = webState(view, seen, events, true);
  web->version += 1;
  web->changed.notify_all();
}

void stopWebView() {
  if (web == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(web->mutex);
    web->stopping = true;
    web->changed.notify_all();
  }
  web->server.stop();
  web->thread.join();
}
