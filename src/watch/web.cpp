// The watch's page: the table drawn in a browser, served over HTTP and kept current by
// Server-Sent Events.
//
// The server runs in threads of its own beside the watch's loop. The loop hands it the table
// after each reading (publishWebView); a new state wakes every open event stream, which sends
// it on. Every request only reads: the page, its script and style, the stream and the current
// state. Other paths get 404 and other methods 405. Bound to loopback, a request must name the
// loopback in its Host header too, so that a web site whose name a resolver points at this
// machine cannot read the table through a visitor's browser.
//
// A whole class may look at once. cpp-httplib serves a connection in one worker of its thread
// pool for the connection's whole life, an event stream included, so the pool is made large
// enough for every stream allowed and room to spare. The library reads each request and writes
// each answer; the connections are accepted here, because the library's own accepting has no
// limit per address and bounds a request only by the pause between two of its bytes:
//   connections     at most kWorkers at once, so that none waits for a worker; beyond, 503
//   one address     at most kMostPerAddress of them, so that no visitor takes all; beyond, 503
//   event streams   at most kMostStreams open, so that pages and states always find a worker
//   a request       must have come whole kRequestSeconds after its first byte (slow senders)
//   an idle one     is closed after kIdleSeconds without a request (kept-alive or new)
//   a visitor       that takes no bytes for kWriteSeconds is dropped
#include <arpa/inet.h>
#include <errno.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "posix/options.h"
#include "watch/watch.h"

namespace {

constexpr int kStreamGapMillis = 20;          // at most one state per stream in this time
constexpr int kKeepAliveSeconds = 15;         // a comment on a quiet stream finds closed ones
constexpr const char* kStreamRetry = "1000";  // ms until a browser reconnects a broken stream

constexpr int kMostStreams = 100;            // event streams open at once, all visitors together
constexpr int kWorkers = 160;                // connections served at once, streams included
constexpr int kMostPerAddress = 32;          // connections from one address at once
constexpr int kRequestSeconds = 5;           // from a request's first byte to its last
constexpr int kIdleSeconds = 5;              // a connection without a request is closed after this
constexpr int kWriteSeconds = 5;             // a visitor may take no bytes for this long
constexpr int kRequestsPerConnection = 100;  // then the connection is closed, as browsers expect
constexpr int kRetrySeconds = 10;            // a visitor refused for the load may come back then

// cpp-httplib's server, fed with the connections accepted here: the library reads a request
// from a stream and writes its answer. It ends its event streams once its listening socket is
// gone, so the socket it bound stays its own until the page ends.
struct PageServer : httplib::Server {
  socket_t listeningSocket() const { return svr_sock_; }
  socket_t takeListeningSocket() { return svr_sock_.exchange(INVALID_SOCKET); }

  // One request and its answer; false when the connection cannot go on.
  bool serveRequest(httplib::Stream& stream, bool lastOfConnection) {
    bool closed = false;
    return process_request(stream, lastOfConnection, closed, nullptr) && !closed;
  }
};

struct WebView {
  PageServer server;                      // the HTTP server of cpp-httplib
  httplib::ThreadPool workers{kWorkers};  // the library's pool: one worker per connection
  std::thread thread;                     // where connections are accepted
  std::mutex mutex;                       // guards everything below
  std::map<std::string, int> perAddress;  // open connections by the visitor's address
  std::set<int> connections;              // their sockets, shut down when the page ends
  int streams = 0;                        // event streams open
  std::condition_variable changed;        // a new state, or the end
  std::string state;                      // the latest state as JSON
  std::string signature;                  // the same without times: a new one is a change
  uint64_t version = 0;                   // counts the changes published
  bool stopping = false;                  // the watch ends: streams close
  bool loopbackOnly = false;              // bound to a loopback address: check the Host header
  std::string port;                       // the bound port, as text
  std::string url;                        // the address to open in a browser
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

// A stream counts from here until its answer is gone, however it ended.
bool takeStream() {
  std::lock_guard<std::mutex> lock(web->mutex);
  if (web->streams >= kMostStreams) return false;
  web->streams += 1;
  return true;
}

void giveBackStream(bool) {
  std::lock_guard<std::mutex> lock(web->mutex);
  web->streams -= 1;
}

void serveStream(httplib::Response& response) {
  if (!takeStream()) {
    response.set_header("Retry-After", std::to_string(kRetrySeconds));
    refuse(response, 503, "Zu viele Zuschauer auf einmal; die Seite versucht es gleich wieder.\n");
    return;
  }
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
      },
      giveBackStream);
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

// ---- Connections ----

int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the socket is ready for the events within the time; a signal only shortens the wait.
bool waitFor(int fd, short events, int64_t millis) {
  pollfd ready{fd, events, 0};
  const int count = poll(&ready, 1, static_cast<int>(millis > 0 ? millis : 0));
  return count > 0 && (ready.revents & (events | POLLHUP | POLLERR)) != 0;
}

std::string addressText(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN] = "?";
  *port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  }
  return text;
}

// One visitor's connection as the library reads and writes it. Reads are buffered (the library
// reads a request byte by byte) and wait no longer than the request's deadline; a write waits
// at most kWriteSeconds for room.
class VisitorStream : public httplib::Stream {
 public:
  VisitorStream(int fd, std::string address, int port)
      : fd_(fd), address_(std::move(address)), port_(port) {}

  void startRequest() { deadline_ = steadyMillis() + kRequestSeconds * 1000; }

  // A request that did not come in time ends its connection, whatever the library answered.
  bool requestLate() const { return deadline_ <= steadyMillis(); }

  bool is_readable() const override {
    if (unread_ > 0) return true;
    const int64_t left = deadline_ - steadyMillis();
    return left > 0 && waitFor(fd_, POLLIN, left);
  }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, kWriteSeconds * 1000); }

  ssize_t read(char* bytes, size_t size) override {
    if (unread_ == 0) {
      if (!is_readable()) return -1;
      const ssize_t got = recv(fd_, buffer_, sizeof buffer_, 0);
      if (got <= 0) return got;
      next_ = 0;
      unread_ = static_cast<size_t>(got);
    }
    const size_t given = size < unread_ ? size : unread_;
    memcpy(bytes, buffer_ + next_, given);
    next_ += given;
    unread_ -= given;
    return static_cast<ssize_t>(given);
  }

  ssize_t write(const char* bytes, size_t size) override {
    if (!is_writable()) return -1;
    return send(fd_, bytes, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = address_;
    port = port_;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    ip = addressText(local, &port);
  }

  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  std::string address_;
  int port_;
  int64_t deadline_ = 0;  // steady ms by which the request must have come
  char buffer_[4096];
  size_t next_ = 0;    // the first unread byte in buffer_
  size_t unread_ = 0;  // bytes from there on
};

// Requests one after the other on a kept-alive connection, until it idles or is closed.
void serveConnection(int fd, const std::string& address, int port) {
  VisitorStream stream(fd, address, port);
  for (int served = 0; served < kRequestsPerConnection; ++served) {
    if (!waitFor(fd, POLLIN, kIdleSeconds * 1000)) break;
    stream.startRequest();
    if (!web->server.serveRequest(stream, served + 1 == kRequestsPerConnection)) break;
    if (stream.requestLate()) break;
  }
  {
    std::lock_guard<std::mutex> lock(web->mutex);
    web->connections.erase(fd);
    if (--web->perAddress[address] == 0) web->perAddress.erase(address);
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The reason to turn a new connection away, nullptr to take it (and count it).
const char* admit(int fd, const std::string& address) {
  std::lock_guard<std::mutex> lock(web->mutex);
  if (web->stopping) return "Die Tafel wird geschlossen.\n";
  if (static_cast<int>(web->connections.size()) >= kWorkers)
    return "Zu viele Zuschauer auf einmal.\n";
  int& fromAddress = web->perAddress[address];
  if (fromAddress >= kMostPerAddress) return "Zu viele Verbindungen von dieser Adresse.\n";
  fromAddress += 1;
  web->connections.insert(fd);
  return nullptr;
}

// Said before the request is read, so that a refused connection holds nothing; whatever does
// not fit the socket's buffer at once is not said.
void turnAway(int fd, const char* reason) {
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(strlen(reason)) + "\r\nRetry-After: " + std::to_string(kRetrySeconds) +
      "\r\nConnection: close\r\n\r\n" + reason;
  const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void acceptVisitors() {
  const int listening = web->server.listeningSocket();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(web->mutex);
      if (web->stopping) return;
    }
    if (!waitFor(listening, POLLIN, 100)) continue;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the visitors already served free some soon.
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int port = 0;
    const std::string address = addressText(peer, &port);
    const char* refusal = admit(fd, address);
    if (refusal != nullptr) {
      turnAway(fd, refusal);
      continue;
    }
    web->workers.enqueue([fd, address, port] { serveConnection(fd, address, port); });
  }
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
  // The library listens with a backlog of 5: a class that opens the page at once needs more.
  listen(web->server.listeningSocket(), SOMAXCONN);
  web->server.set_keep_alive_timeout(kIdleSeconds);
  web->server.set_keep_alive_max_count(kRequestsPerConnection);
  web->thread = std::thread(acceptVisitors);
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

// The streams end, and every connection is shut down, so that no worker waits for a visitor.
void stopWebView() {
  if (web == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(web->mutex);
    web->stopping = true;
    web->changed.notify_all();
  }
  web->thread.join();
  const int listening = web->server.takeListeningSocket();
  close(listening);
  {
    std::lock_guard<std::mutex> lock(web->mutex);
    for (int fd : web->connections) shutdown(fd, SHUT_RDWR);
  }
  web->workers.shutdown();
}
