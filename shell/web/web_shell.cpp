// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/random.h"
#include "base/utf8_path.h"
#include "shell/web/peer_user.h"
#include "shell/web/web_platform.h"
#include "shell/web/web_shell.h"

namespace tdr {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// How often an idle event stream sends a comment line: it finds a closed connection and keeps
// proxies and the browser from timing the stream out.
constexpr std::chrono::seconds kPingEvery{10};
// A stream that falls this far behind is closed rather than allowed to grow without bound; the
// browser opens it again.
constexpr std::size_t kMaxQueuedFrames = 10000;
// After an answer that ends the connection, what the client still sends (a body that was
// refused, the rest of an oversized header) is read and thrown away for a short while, so the
// client gets to read the answer instead of a reset; then the connection is closed.
constexpr std::chrono::seconds kLingerFor{2};
constexpr std::size_t kLingerBytes = 32u << 20;
// When stopping, how long open event streams get to take their last piece.
constexpr std::chrono::seconds kStopGrace{2};

std::string randomToken() {
  // Without a secret token the shell must not serve at all.
  auto raw = randomBytes(32);  // 256 bits
  if (!raw) std::abort();
  return hexOf(*raw);
}

bool sameToken(std::string_view given, const std::string& token) {
  return sameSecret(given, token);
}

// The page that sent a request, as its binding names itself (a random name made when the page
// loads): short letters, digits and '-' only; anything else counts as no name.
std::string pageName(const std::optional<std::string>& given) {
  if (!given || given->empty() || given->size() > 64) return {};
  for (char c : *given)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return {};
  return *given;
}

bool isJsonContentType(std::string_view value) {
  std::string_view v = value.substr(0, value.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return beast::iequals(beast::string_view(v.data(), v.size()), "application/json");
}

std::string readAll(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One request: the fields the checks look at and, once asked for, the body. The limits on the
// request line and on each field are checked here, as the header is parsed; the whole header's
// limit is the parser's own, checked before any of it is parsed.
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const WebLimits& limits) : lineCap_(limits.lineCap) {
    header_limit(static_cast<std::uint32_t>(limits.headerCap));
    // The body's limit is set once the header has passed the checks; until then a declared
    // length is looked at by the shell, not refused by the parser. (Not boost::none: Boost
    // 1.74's parser compares a length with that as if it were a limit of zero.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  http::verb method = http::verb::unknown;
  std::string target;
  std::optional<std::string> host, origin, token, contentType, expect, page;
  bool duplicate = false;  // one of the fields above came twice
  std::string body;

 private:
  void on_request_impl(http::verb verb, beast::string_view methodText, beast::string_view t, int,
                       error_code& ec) override {
    // "METHOD target HTTP/1.1\r\n"
    if (methodText.size() + t.size() + 12 > lineCap_) {
      ec = http::error::header_limit;
      return;
    }
    method = verb;
    target.assign(t.data(), t.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     error_code& ec) override {
    // "Name: value\r\n"
    if (nameText.size() + value.size() + 4 > lineCap_) {
      ec = http::error::header_limit;
      return;
    }
    std::optional<std::string>* into = nullptr;
    switch (name) {
      case http::field::host:
        into = &host;
        break;
      case http::field::origin:
        into = &origin;
        break;
      case http::field::content_type:
        into = &contentType;
        break;
      case http::field::expect:
        into = &expect;
        break;
      default:
        if (beast::iequals(nameText, "X-Tdr-Token"))
          into = &token;
        else if (beast::iequals(nameText, "X-Tdr-Page"))
          into = &page;
        break;
    }
    if (!into) return;
    if (*into) duplicate = true;
    into->emplace(value.data(), value.size());
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(error_code&) override {}

  std::size_t lineCap_;
};

// An answer to one request.
struct Reply {
  http::status status = http::status::ok;
  std::string body;
  std::string_view type = "application/json; charset=utf-8";
  bool noStore = true;   // Cache-Control: no-store
  bool pageDoc = false;  // the page itself: its address may hold the token, so no referrer
};

Reply jsonReply(http::status status, const ojson& body) {
  Reply r;
  r.status = status;
  r.body = toJsonText(body);
  return r;
}

Reply errorReply(http::status status, const std::string& text) {
  ojson o = ojson::object();
  o["error"] = text;
  return jsonReply(status, o);
}

// Page calls run on threads of their own, each for as long as its operation takes; the server's
// own thread only reads requests and writes answers. The count is kept so that the server is
// not destroyed under a running call.
class CallThreads {
 public:
  // False when no thread could be started.
  bool run(std::function<void()> fn) {
    {
      std::scoped_lock lock(mu_);
      ++running_;
    }
    try {
      std::thread([this, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;
        std::scoped_lock lock(mu_);
        // Notified under the lock: once it is released this thread touches nothing of ours, so
        // wait() may return and this object be destroyed.
        if (--running_ == 0) cv_.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::scoped_lock lock(mu_);
      if (--running_ == 0) cv_.notify_all();
      return false;
    }
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;  // guards running_
  std::condition_variable cv_;
  int running_ = 0;
};

// A streamed answer's chunks, handed from the call's thread to the server's. Bounded: a client
// that reads slowly holds the call back (and with it the archiver, whose pipe fills) instead
// of filling this process's memory.
class StreamedAnswer {
 public:
  static constexpr std::size_t kCap = 4u << 20;

  // The call's thread: waits for room, then queues one chunk; false once the client is gone.
  bool push(std::string_view data, bool last = false) {
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gone_ || held_ < kCap; });
    if (gone_) return false;
    const std::size_t before = queued_.size();
    if (!data.empty()) queued_.append(size, static_cast<size_t>(n)).append(data).append("\r\n");
    if (last) {
      queued_ += "0\r\n\r\n";
      done_ = true;
    }
    held_ += queued_.size() - before;
    return true;
  }
  // The response's head, before any chunk.
  void head(std::string_view text) {
    std::scoped_lock lock(mu_);
    queued_.insert(0, text);
    held_ += text.size();
  }
  // The server's thread: what is queued, and whether it is the end.
  std::pair<std::string, bool> take() {
    std::scoped_lock lock(mu_);
    std::string out = std::move(queued_);
    queued_.clear();
    return {std::move(out), done_};
  }
  void written(std::size_t n) {
    std::scoped_lock lock(mu_);
    held_ -= std::min(held_, n);
    cv_.notify_all();
  }
  // The client went away: the call stops and nothing more is queued.
  void abandon() {
    {
      std::scoped_lock lock(mu_);
      gone_ = true;
      queued_ = std::string();
      cv_.notify_all();
    }
    stop_.request_stop();
  }
  std::stop_token token() const { return stop_.get_token(); }
  std::size_t held() {
    std::scoped_lock lock(mu_);
    return held_;
  }

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::string queued_;
  std::size_t held_ = 0;  // bytes queued or being written
  bool gone_ = false;
  bool done_ = false;
  std::stop_source stop_;
};

// Events from the application: each is framed once, on the emitting thread, and handed to the
// server's thread, which appends it to every open stream.
class EventHub : public ShellHandle {
 public:
  using Sink = std::function<void(std::string frame)>;

  void emit(const std::string& event, const ojson& value) override {
    // Event names come from the application, but a line break would end the frame early.
    std::string name;
    for (char c : event) name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string frame = "event: " + name + "\ndata: " + toJsonText(value) + "\n\n";
    // Handed over under mu_, so every stream gets the events in the order they were emitted.
    std::scoped_lock lock(mu_);
    if (sink_) sink_(std::move(frame));
  }
  void attach(Sink sink) {
    std::scoped_lock lock(mu_);
    sink_ = std::move(sink);
  }
  // Events emitted from now on go nowhere (the server is stopping or gone).
  void detach() {
    std::scoped_lock lock(mu_);
    sink_ = nullptr;
  }

 private:
  std::mutex mu_;  // guards sink_
  Sink sink_;
};

class Connection;

// Everything below runs on the thread that called serve(), apart from what is marked.
class Server {
 public:
  Server(const PageFiles& pageFiles, BoundObject boundObject, WebShellOptions opts);
  ~Server();

  std::expected<int, std::string> bind();
  bool serve();
  void stop();  // any thread

  Reply runCall(const std::string& body, std::stop_token gone,
                const std::string& page);  // a call's thread
  // A call whose answer is streamed (its pieces as they come, then the answer), as lines of
  // JSON: {"part":...}, {"restart":true}, and last {"result":...} or {"error":...}.
  void runStreamed(const std::string& body, const std::string& page, StreamedAnswer& out,
                   const std::function<void()>& wake);  // a call's thread
  Reply runDialog(const std::string& body);             // a call's thread

  // Makes room for one connection: closes the one that has waited longest for a request (or for
  // the rest of one). False when every connection is busy.
  bool closeOldestIdle();
  void closed(Connection& c);

  const PageFiles& page;
  const BoundObject bound;
  const WebShellOptions options;
  const std::string token = randomToken();
  std::optional<std::string> index;  // index.html with the binding
  std::size_t maxConnections;
  int port = 0;  // set by bind(), before serving

  // The connections, each listed while it is open.
  std::list<Connection*> all;
  std::list<Connection*> idle;     // waiting for a request or reading one; longest first
  std::list<Connection*> streams;  // event streams
  bool stopping = false;

  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  CallThreads calls;
  std::mutex answersMu;  // guards answersUsed
  std::size_t answersUsed = 0;

  // Declared after the lists: destroying the context destroys the connections its pending
  // handlers hold, and they take themselves off the lists.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer acceptRetry{io};
  net::steady_timer stopDeadline{io};

 private:
  void accept();
  void admit(tcp::socket socket);
  void broadcast(const std::string& frame);
  void shutdown();
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket)
      : server_(server),
        limits_(server.options.limits),
        stream_(std::move(socket)),
        buffer_(limits_.headerCap),
        ping_(server.io) {
    allAt_ = server_.all.insert(server_.all.end(), this);
  }
  ~Connection() { unlink(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    error_code ignored;
    // Answers are small and written in pieces: without this, delayed acknowledgements stall
    // each one for tens of milliseconds.
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    waitForRequest();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    // Nobody will read what a call still running here answers.
    if (callGone_) callGone_->request_stop();
    if (answer_) answer_->abandon();
    ping_.cancel();
    stream_.close();
    unlink();
    server_.closed(*this);
  }

  // The peer's owner is checked when its first bytes have arrived, before they are looked at.
  void vouchOnFirstBytes(const tcp::endpoint& local, const tcp::endpoint& remote) {
    unvouched_.emplace(local, remote);
  }

  // The server is stopping: an event stream gets its last piece, everything else ends now.
  void stop() {
    if (!streaming_) return close();
    if (ending_) return;
    ending_ = true;
    pending_ += "0\r\n\r\n";
    if (!writing_) writeStream();
  }

  // One framed event for an event stream.
  void queueFrame(std::string_view frame) {
    if (closed_ || ending_) return;
    if (++queuedFrames_ > kMaxQueuedFrames) return close();
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", frame.size());
    pending_.append(size, static_cast<size_t>(n)).append(frame).append("\r\n");
    if (!writing_) writeStream();
  }

 private:
  bool vouch() {
    const auto [local, remote] = *unvouched_;
    unvouched_.reset();
    return peerIsThisUser(local.data(), remote.data());
  }

  void unlink() {
    if (linked_) {
      server_.all.erase(allAt_);
      linked_ = false;
    }
    setIdle(false);
    if (streaming_) {
      server_.streams.erase(streamAt_);
      streaming_ = false;
    }
  }

  void setIdle(bool on) {
    if (on == idle_) return;
    if (on) {
      idleAt_ = server_.idle.insert(server_.idle.end(), this);
    } else {
      server_.idle.erase(idleAt_);
    }
    idle_ = on;
  }

  void waitForRequest() {
    parser_.emplace(limits_);
    setIdle(true);
    if (buffer_.size() > 0) return readHeader();  // the next request came with the last one
    buffer_.shrink_to_fit();                      // nothing is kept while the connection idles
    stream_.expires_after(limits_.idle);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (self->closed_) return;
                              if (ec) return self->close();
                              if (self->unvouched_ && !self->vouch()) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    stream_.expires_after(limits_.header);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  static bool isParseError(const error_code& ec) {
    return ec.category() == make_error_code(http::error::end_of_stream).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  void onHeader(error_code ec) {
    if (closed_) return;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return refuse(http::status::request_header_fields_too_large, "request header too large");
    }
    if (isParseError(ec)) return refuse(http::status::bad_request, "malformed request");
    if (ec) return close();  // the client went away or took too long
    setIdle(false);
    route();
  }

  // The checks in front of every route, then the route.
  void route() {
    RequestParser& req = *parser_;
    if (req.duplicate) return refuse(http::status::bad_request, "a header field came twice");
    const std::string portText = std::to_string(server_.port);
    // A page of another site that rebinds its name to 127.0.0.1 arrives with its own name.
    const std::string host = req.host.value_or("");
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) {
      return answer(errorReply(http::status::forbidden, "forbidden host"));
    }
    if (req.origin && *req.origin != "http://" + host) {
      return answer(errorReply(http::status::forbidden, "forbidden origin"));
    }
    std::string_view target = req.target;
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.starts_with("/api/")) {
      if (!sameToken(req.token.value_or(""), server_.token)) {
        return answer(errorReply(http::status::unauthorized, "missing or wrong token"));
      }
      const bool post = req.method == http::verb::post;
      if (post && !isJsonContentType(req.contentType.value_or(""))) {
        return answer(errorReply(http::status::unsupported_media_type,
                                 "content type must be application/json"));
      }
      if (post && path == "/api/call") return readBody(Body::Call);
      if (post && path == "/api/stream") return readBody(Body::Stream);
      if (post && path == "/api/dialog") return readBody(Body::Dialog);
      if (req.method == http::verb::get && path == "/api/events") return startStream();
      return answer(errorReply(http::status::not_found, "not found"));
    }
    Reply r;
    const PageFile* f = nullptr;
    if (req.method == http::verb::get) {
      if (path == "/" || path == "/index.html") {
        if (server_.index) {
          r.body = *server_.index;
          r.type = "text/html; charset=utf-8";
          r.pageDoc = true;
          return answer(std::move(r));
        }
      } else {
        f = server_.page.find(path);
      }
    }
    if (!f) {
      r.status = http::status::not_found;
      r.body = "not found\n";
      r.type = "text/plain; charset=utf-8";
      return answer(std::move(r));
    }
    r.body.assign(f->bytes());
    r.type = mimeTypeFor(f->path);
    r.noStore = false;
    answer(std::move(r));
  }

  // An answer to a request whose body has not been read: the connection stays open only when
  // there was no body.
  void answer(Reply r) { respond(std::move(r), parser_->keep_alive() && parser_->is_done()); }

  void refuse(http::status status, const char* text) { respond(errorReply(status, text), false); }

  enum class Body { Call, Stream, Dialog };

  void readBody(Body dialog) {
    RequestParser& req = *parser_;
    if (auto length = req.content_length(); length && *length > limits_.bodyCap) {
      return refuse(http::status::payload_too_large, "the body is too large");
    }
    req.body_limit(limits_.bodyCap);
    auto read = [self = shared_from_this(), dialog] {
      // A slow body is as evictable as a slow header.
      self->setIdle(true);
      self->stream_.expires_after(self->limits_.body);
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self, dialog](error_code ec, std::size_t) { self->onBody(ec, dialog); });
    };
    if (req.expect && beast::iequals(*req.expect, "100-continue") && !req.is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits_.write);
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this(), read](error_code ec, std::size_t) {
                         if (self->closed_) return;
                         if (ec) return self->close();
                         read();
                       });
      return;
    }
    read();
  }

  void onBody(error_code ec, Body kind) {
    if (closed_) return;
    if (ec == http::error::body_limit) {
      return refuse(http::status::payload_too_large, "the body is too large");
    }
    if (isParseError(ec)) return refuse(http::status::bad_request, "malformed request");
    if (ec) return close();
    setIdle(false);
    const bool keep = parser_->keep_alive();
    std::string body = std::move(parser_->body);
    std::string page = pageName(parser_->page);
    parser_.reset();
    Server& server = server_;
    if (kind == Body::Stream) return startAnswerStream(std::move(body), std::move(page));
    if (kind == Body::Call) {
      callGone_.emplace();
      watchForGone();
    }
    std::stop_token gone = callGone_ ? callGone_->get_token() : std::stop_token();
    bool started = server.calls.run([self = shared_from_this(), &server, kind, keep,
                                     gone = std::move(gone), body = std::move(body),
                                     page = std::move(page)]() mutable {
      Reply r = kind == Body::Dialog ? server.runDialog(body) : server.runCall(body, gone, page);
      body = std::string();
      // The connection goes back to the server's thread with the answer; this thread keeps
      // nothing of it.
      net::post(server.io, [self = std::move(self), r = std::move(r), keep]() mutable {
        self->callAnswered(std::move(r), keep);
      });
    });
    if (!started) {
      callGone_.reset();
      stopWatching();
      respond(errorReply(http::status::service_unavailable, "too many calls at once"), false);
    }
  }

  // While a call runs, the connection is read for one thing only: the client going away (the
  // page reloaded or left). The call is then stopped, a listing's archiver killed, instead of
  // running on for nobody.
  void watchForGone() {
    if (buffer_.size() > 0) return;  // the client already sent more: nothing to learn here
    watching_ = true;
    stream_.expires_never();
    stream_.async_read_some(
        net::buffer(watchByte_),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->onWatch(ec, n); });
  }

  void stopWatching() {
    if (!watching_) return;
    error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void onWatch(error_code ec, std::size_t n) {
    watching_ = false;
    if (closed_) return;
    if (!ec && n > 0) {
      // The client sent the start of its next request while waiting: kept for later.
      auto room = buffer_.prepare(n);
      std::memcpy(room.data(), watchByte_.data(), n);
      buffer_.commit(n);
    } else if (ec != net::error::operation_aborted) {
      return clientGone();
    }
    if (held_) {
      auto [r, keep] = std::move(*held_);
      held_.reset();
      respond(std::move(r), keep);
    }
    if (answer_ && answerDone_) close();
  }

  void clientGone() {
    if (callGone_) callGone_->request_stop();
    if (answer_) answer_->abandon();
    close();
  }

  // The call's answer arrived: first the watch on the connection ends.
  void callAnswered(Reply r, bool keep) {
    if (closed_) return;
    callGone_.reset();
    if (watching_) {
      held_.emplace(std::move(r), keep);
      return stopWatching();
    }
    respond(std::move(r), keep);
  }

  // A streamed answer: its head goes out at once, its chunks as the call makes them; the
  // connection closes after it.
  void startAnswerStream(std::string body, std::string page) {
    answer_ = std::make_shared<StreamedAnswer>();
    answer_->head(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: application/x-ndjson; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Transfer-Encoding: chunked\r\n"
        "Connection: close\r\n"
        "\r\n");
    watchForGone();
    Server& server = server_;
    std::weak_ptr<Connection> weak = shared_from_this();
    auto wake = [&server, weak] {
      net::post(server.io, [weak] {
        if (auto self = weak.lock()) self->pumpAnswer();
      });
    };
    bool started = server.calls.run([answer = answer_, &server, wake, body = std::move(body),
                                     page = std::move(page)]() mutable {
      server.runStreamed(body, page, *answer, wake);
      wake();
    });
    if (!started) {
      answer_->push("{\"error\":\"too many calls at once\"}\n", true);
    }
    pumpAnswer();
  }

  void pumpAnswer() {
    if (closed_ || writing_ || !answer_ || answerDone_) return;
    auto [data, done] = answer_->take();
    if (data.empty()) {
      if (done) finishAnswer();
      return;
    }
    if (done) answerDone_ = true;
    writing_ = true;
    out_ = std::move(data);
    // A client that takes nothing for this long is treated as gone.
    ping_.expires_after(limits_.write);
    ping_.async_wait([self = shared_from_this()](error_code e) {
      if (!e && self->writing_ && !self->closed_) self->clientGone();
    });
    net::async_write(stream_.socket(), net::buffer(out_),
                     [self = shared_from_this()](error_code ec, std::size_t n) {
                       self->writing_ = false;
                       self->ping_.cancel();
                       self->out_.clear();
                       if (self->closed_) return;
                       if (ec) return self->clientGone();
                       self->answer_->written(n);
                       if (self->answerDone_) return self->finishAnswer();
                       self->pumpAnswer();
                     });
  }

  // Everything is written: the client closes its side, or is closed after a short while.
  void finishAnswer() {
    answerDone_ = true;
    if (!watching_) return close();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    ping_.expires_after(kLingerFor);
    ping_.async_wait([self = shared_from_this()](error_code e) {
      if (!e) self->close();
    });
  }

  void respond(Reply r, bool keep) {
    if (closed_) return;
    auto res = std::make_shared<http::response<http::string_body>>(r.status, 11);
    res->set(http::field::content_type, beast::string_view(r.type.data(), r.type.size()));
    if (r.noStore) res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    if (r.pageDoc) res->set("Referrer-Policy", "no-referrer");
    res->body() = std::move(r.body);
    res->keep_alive(keep);
    res->prepare_payload();
    stream_.expires_after(limits_.write);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep](error_code ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) return self->close();
                        if (!keep) return self->linger();
                        self->waitForRequest();
                      });
  }

  void linger() {
    if (server_.stopping) return close();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    scratch_ = std::make_unique<std::array<char, 16384>>();
    lingerLeft_ = kLingerBytes;
    setIdle(true);
    stream_.expires_after(kLingerFor);
    discard();
  }

  void discard() {
    stream_.async_read_some(net::buffer(*scratch_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (self->closed_) return;
                              if (ec || n >= self->lingerLeft_) return self->close();
                              self->lingerLeft_ -= n;
                              self->discard();
                            });
  }

  void startStream() {
    if (!parser_->is_done())
      return refuse(http::status::bad_request, "the event stream takes no body");
    parser_.reset();
    streaming_ = true;
    streamAt_ = server_.streams.insert(server_.streams.end(), this);
    pending_ =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Transfer-Encoding: chunked\r\n"
        "\r\n";
    queueFrame(": connected\n\n");
  }

  void writeStream() {
    writing_ = true;
    ping_.cancel();
    out_.swap(pending_);
    pending_.clear();
    queuedFrames_ = 0;
    stream_.expires_after(ending_ ? std::chrono::milliseconds(kStopGrace) : limits_.write);
    net::async_write(
        stream_, net::buffer(out_),
        [self = shared_from_this()](error_code ec, std::size_t) { self->onStreamWritten(ec); });
  }

  void onStreamWritten(error_code ec) {
    writing_ = false;
    out_.clear();
    if (closed_) return;
    if (ec) return close();
    if (!pending_.empty()) return writeStream();
    if (ending_) return close();
    stream_.expires_never();
    ping_.expires_after(kPingEvery);
    ping_.async_wait([self = shared_from_this()](error_code e) {
      if (e || self->closed_ || self->writing_) return;
      self->queueFrame(": ping\n\n");
    });
  }

  Server& server_;
  const WebLimits& limits_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;  // bounded by the header's limit
  std::optional<RequestParser> parser_;
  net::steady_timer ping_;
  bool closed_ = false;
  bool linked_ = true;
  bool idle_ = false;
  // Our end and the peer's, while the peer's owner waits to be checked.
  std::optional<std::pair<tcp::endpoint, tcp::endpoint>> unvouched_;
  std::list<Connection*>::iterator allAt_, idleAt_, streamAt_;

  // An event stream.
  bool streaming_ = false;
  bool writing_ = false;
  bool ending_ = false;
  std::string pending_;  // chunks waiting to be written
  std::string out_;      // the chunks being written
  std::size_t queuedFrames_ = 0;

  // A call running for this connection.
  std::optional<std::stop_source> callGone_;
  bool watching_ = false;
  std::array<char, 1> watchByte_{};
  std::optional<std::pair<Reply, bool>> held_;  // its answer, while the watch ends
  std::shared_ptr<StreamedAnswer> answer_;      // a streamed answer
  bool answerDone_ = false;

  // Lingering close.
  std::unique_ptr<std::array<char, 16384>> scratch_;
  std::size_t lingerLeft_ = 0;
};

std::size_t connectionCap(std::size_t wanted) { return connectionRoom(wanted); }

Server::Server(const PageFiles& pageFiles, BoundObject boundObject, WebShellOptions opts)
    : page(pageFiles),
      bound(std::move(boundObject)),
      options(std::move(opts)),
      maxConnections(connectionCap(options.limits.maxConnections)) {
  if (const PageFile* f = page.find("/")) {
    index = injectScript(f->bytes(), bindingScript(bound.operations, "http"));
  }
  hub->attach([this](std::string frame) {
    net::post(io, [this, frame = std::move(frame)] { broadcast(frame); });
  });
}

Server::~Server() {
  hub->detach();
  calls.wait();
}

std::expected<int, std::string> Server::bind() {
  error_code ec;
  tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"),
                   static_cast<unsigned short>(options.port));
  acceptor.open(at.protocol(), ec);
  // Only address reuse after a restart; never SO_REUSEPORT, which would let a second listener
  // share the port and receive some of the page's connections.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                           ec.message());
  }
  keepFromChildren(acceptor.native_handle());
  port = acceptor.local_endpoint(ec).port();
  return port;
}

bool Server::serve() {
  if (!acceptor.is_open()) return false;
  accept();
  try {
    io.run();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void Server::stop() {
  net::post(io, [this] { shutdown(); });
}

void Server::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec == net::error::operation_aborted) return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == std::errc::too_many_files_open_in_system) {
      // Out of descriptors: give the oldest idle connection's back and try again shortly
      // (at once would spin while the listener stays readable).
      closeOldestIdle();
      acceptRetry.expires_after(std::chrono::milliseconds(20));
      acceptRetry.async_wait([this](error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    if (!ec) admit(std::move(socket));
    accept();
  });
}

void Server::admit(tcp::socket socket) {
  error_code e1, e2;
  tcp::endpoint local = socket.local_endpoint(e1);
  tcp::endpoint remote = socket.remote_endpoint(e2);
  if (e1 || e2) return;
  // Only this user's own programs are served: the program behind this shell can start any
  // program as the user. A connection from anyone else is closed before a byte of it is read,
  // or, where the owner is known only once the socket was used, before a byte of it is looked
  // at.
  const bool knownNow = peerKnownAtAccept();
  if (knownNow && !peerIsThisUser(local.data(), remote.data())) return;
  keepFromChildren(socket.native_handle());
  if (all.size() >= maxConnections && !closeOldestIdle()) return;
  auto c = std::make_shared<Connection>(*this, std::move(socket));
  if (!knownNow) c->vouchOnFirstBytes(local, remote);
  c->start();
}

bool Server::closeOldestIdle() {
  if (idle.empty()) return false;
  idle.front()->close();
  return true;
}

void Server::closed(Connection&) {
  if (stopping && all.empty()) stopDeadline.cancel();
}

void Server::broadcast(const std::string& frame) {
  // queueFrame may close a stream that fell behind, which takes it off the list.
  std::vector<std::weak_ptr<Connection>> targets;
  targets.reserve(streams.size());
  for (Connection* c : streams) targets.push_back(c->weak_from_this());
  for (auto& w : targets) {
    if (auto c = w.lock()) c->queueFrame(frame);
  }
}

void Server::shutdown() {
  if (stopping) return;
  stopping = true;
  hub->detach();
  error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  for (Connection* c : all) open.push_back(c->shared_from_this());
  for (auto& c : open) c->stop();
  if (all.empty()) return;
  // Streams finish their last write, or are cut off after a short grace.
  stopDeadline.expires_after(kStopGrace + std::chrono::seconds(1));
  stopDeadline.async_wait([this](error_code ec) {
    if (!ec) io.stop();
  });
}

// A call's body: the operation's name and its arguments as JSON text, or the reason it can't
// be called.
struct CallRequest {
  std::string name;
  std::string args;
  std::string error;
};

CallRequest readCallBody(const std::string& text) {
  CallRequest r;
  auto body = parseJson(text);
  if (r.error = callBodyProblem(body, text); !r.error.empty()) return r;
  auto name = body->find("name");
  r.name = name->get<std::string>();
  auto args = body->find("args");
  r.args = args == body->end() ? "[]" : args->dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

void Server::runStreamed(const std::string& text, const std::string& page, StreamedAnswer& out,
                         const std::function<void()>& wake) {
  CallRequest req = readCallBody(text);
  auto finish = [&](const ojson& last) {
    std::string line = toJsonText(last);
    line += '\n';
    out.push(line, true);
  };
  if (!req.error.empty()) {
    ojson e = ojson::object();
    e["error"] = req.error;
    return finish(e);
  }
  ListingParts parts;
  std::string frame;
  parts.part = [&](std::string_view piece) {
    frame.assign("{\"part\":").append(piece).append("}\n");
    if (out.push(frame)) wake();
  };
  parts.restart = [&] {
    if (out.push("{\"restart\":true}\n")) wake();
  };
  PageCallScope scope(out.token(), &parts, page);
  CallOutcome o = bound.call(req.name, req.args);
  if (o.kind == CallOutcome::Kind::Ran) {
    std::string line = "{\"result\":";
    line += o.resultJson();
    line += "}\n";
    out.push(line, true);
    return;
  }
  ojson e = ojson::object();
  e["error"] = o.error;
  finish(e);
}

Reply Server::runCall(const std::string& text, std::stop_token gone, const std::string& page) {
  CallRequest req = readCallBody(text);
  if (!req.error.empty()) return errorReply(http::status::bad_request, req.error);
  PageCallScope scope(std::move(gone), nullptr, page);
  CallOutcome out = bound.call(req.name, req.args);
  ojson reply = ojson::object();
  switch (out.kind) {
    case CallOutcome::Kind::Ran:
      if (out.resultText) {
        // Ready text goes out as it is, never read into values and written again.
        // Wrapped in place: a listing's answer comes with room for it.
        Reply r;
        r.body = std::move(*out.resultText);
        r.body.insert(0, "{\"result\":");
        r.body.push_back('}');
        return r;
      }
      reply["result"] = std::move(out.result);
      return jsonReply(http::status::ok, reply);
    case CallOutcome::Kind::Rejected:
      reply["error"] = out.error;
      return jsonReply(http::status::ok, reply);
    case CallOutcome::Kind::UnknownOperation:
      break;
  }
  return errorReply(http::status::not_found, out.error);
}

Reply Server::runDialog(const std::string& text) {
  auto body = parseJson(text);
  auto request = body ? parseDialogRequest(*body) : std::nullopt;
  if (!request) {
    return errorReply(http::status::bad_request,
                      "kind must be openFiles, chooseFolder or saveFile");
  }
  ojson reply = ojson::object();
  reply["answer"] = nullptr;
  // The system's own dialog where it has one (Windows), even beside the page's chooser.
  if (options.dialogAnswersFile.empty() && options.dialogs) {
    reply["answer"] = options.dialogs(*request);
    return jsonReply(http::status::ok, reply);
  }
  // Without answers to give, this shell has no file dialog: the page asks with its own chooser.
  if (options.dialogAnswersFile.empty())
    return errorReply(http::status::not_implemented, kNoFileDialog);
  {
    // Read afresh each time, so a test can append answers while the shell runs.
    std::string all = readAll(options.dialogAnswersFile);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      pos = end + 1;
    }
    std::string line;
    bool have = false;
    {
      std::scoped_lock lock(answersMu);
      if (answersUsed < lines.size()) {
        line = lines[answersUsed++];
        have = true;
      }
    }
    if (have) {
      if (auto v = parseJson(line)) reply["answer"] = ojson::parse(v->dump());
    }
  }
  return jsonReply(http::status::ok, reply);
}

}  // namespace

struct WebShell::Impl : Server {
  using Server::Server;
};

WebShell::WebShell(const PageFiles& page, BoundObject bound, WebShellOptions options)
    : impl_(std::make_unique<Impl>(page, std::move(bound), std::move(options))) {}

WebShell::~WebShell() { stop(); }

std::expected<int, std::string> WebShell::bind() { return impl_->bind(); }

std::string WebShell::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& WebShell::token() const { return impl_->token; }

int WebShell::port() const { return impl_->port; }

bool WebShell::serve() { return impl_->serve(); }

void WebShell::stop() { impl_->stop(); }

std::shared_ptr<ShellHandle> WebShell::handle() const { return impl_->hub; }

void raiseOpenFileLimit() { raiseOpenFileLimitOfProcess(); }

// Uses the page's own operations, so that it needs nothing but the bound object.
void cancelRunningTasks(const BoundObject& bound, std::chrono::milliseconds limit) {
  // The application's own quit step also waits for the task bodies, so their temporary files
  // are gone before the process is.
  if (bound.cancelTasksForQuit) {
    bound.cancelTasksForQuit(limit);
    return;
  }
  // A bound object without that step: cancel by name and wait until none reads as running.
  auto running = [&] {
    std::vector<std::string> ids;
    CallOutcome out = bound.call("TdrListTasks", "[]");
    if (out.kind != CallOutcome::Kind::Ran) return ids;
    auto tasks = out.result.find("tasks");
    if (tasks == out.result.end() || !tasks->is_array()) return ids;
    for (const auto& t : *tasks) {
      if (t.is_object() && t.value("status", "") == "running") ids.push_back(t.value("id", ""));
    }
    return ids;
  };
  for (const auto& id : running()) {
    ojson args = ojson::array();
    args.push_back(id);
    bound.call("TdrCancelTask", toJsonText(args));
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!running().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

void usage() {
  std::cerr << "usage: tandro-zip-web [--port N] [--dialog-answers FILE]\n";
  std::exit(2);
}

[[noreturn]] void fail(const std::string& error) {
  std::cerr << startupFailureLine(error) << std::endl;
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void webMain(int argc, char** argv, const PageFiles& page,
             const std::function<BoundObject()>& makeBound) {
  WebShellOptions options;
  options.dialogs = systemDialogs();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (!end || *end || p < 0 || p > 65535) usage();
      options.port = static_cast<int>(p);
    } else if (a == "--dialog-answers" && i + 1 < argc) {
      options.dialogAnswersFile = argv[++i];
    } else {
      usage();
    }
  }

  // Before any thread starts: they all inherit how stop requests are held back for the one
  // that takes them.
  holdStopRequests();
  raiseOpenFileLimit();

  BoundObject bound = makeBound();
  auto startup = bound.startup;
  BoundObject forQuit = bound;
  auto quitStep = bound.cancelTasksForQuit;
  // Never destroyed: the process ends without tearing down the application under running calls.
  auto* shell = new WebShell(page, std::move(bound), options);
  if (auto port = shell->bind(); !port) fail(port.error());

  onStopRequest([shell, forQuit = std::move(forQuit)] {
    // Archiver runs end with the program rather than outlive it; the page's streams still
    // carry the cancellations before they close.
    cancelRunningTasks(forQuit, std::chrono::seconds(5));
    shell->stop();
  });
  // The start-up hook runs once, alongside the first requests.
  if (startup) {
    std::thread([startup, h = shell->handle()] { startup(h); }).detach();
  }

  std::cout << shell->address() << std::endl;
  bool ok = shell->serve();
  // However the server ended: no archiver the page started outlives the program.
  if (quitStep) (void)quitStep(std::chrono::seconds(5));
  std::fflush(stdout);
  if (!ok) fail("the server stopped unexpectedly");
  std::_Exit(0);
}

}  // namespace tdr
