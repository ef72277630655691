#include "shell/web/web_shell.h"

#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

namespace tdr {

// Every open event stream has a queue of its own; emit appends one framed event to each.
struct EventStream {
  std::mutex mu;  // guards queue and closed
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

class EventHub : public ShellHandle {
 public:
  // A stream that falls this far behind is closed rather than allowed to grow without bound;
  // the browser opens it again.
  static constexpr std::size_t kMaxQueued = 10000;

  void emit(const std::string& event, const ojson& value) override {
    // Event names come from the application, but a line break would end the frame early.
    std::string name;
    for (char c : event) name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string frame = "event: " + name + "\ndata: " + toJsonText(value) + "\n\n";
    // Appending under mu_ gives every stream the events in one order.
    std::scoped_lock lock(mu_);
    for (const auto& s : streams_) {
      std::scoped_lock slock(s->mu);
      if (s->closed) continue;
      if (s->queue.size() >= kMaxQueued) {
        s->closed = true;
      } else {
        s->queue.push_back(frame);
      }
      s->cv.notify_all();
    }
  }

  std::shared_ptr<EventStream> open() {
    auto s = std::make_shared<EventStream>();
    std::scoped_lock lock(mu_);
    if (stopped_) s->closed = true;
    streams_.push_back(s);
    return s;
  }

  void close(const std::shared_ptr<EventStream>& s) {
    {
      std::scoped_lock lock(mu_);
      std::erase(streams_, s);
    }
    std::scoped_lock slock(s->mu);
    s->closed = true;
  }

  // Ends every stream (the server is stopping).
  void stopAll() {
    std::scoped_lock lock(mu_);
    stopped_ = true;
    for (const auto& s : streams_) {
      std::scoped_lock slock(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }

 private:
  std::mutex mu_;  // guards streams_ and stopped_; taken before a stream's own lock
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool stopped_ = false;
};

namespace {

// One thread per connection: a long call or an open event stream holds only its own thread,
// so no fixed pool can be used up. The count is bounded to keep a flood of connections from
// exhausting the process; beyond it the accept loop waits.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  static constexpr int kMaxConnections = 512;

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return active_ < kMaxConnections; });
      ++active_;
    }
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      std::scoped_lock lock(mu_);
      --active_;
      // Notified under the lock: once it is released this thread touches nothing of ours,
      // so shutdown() may return and the queue be destroyed.
      cv_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  std::mutex mu_;  // guards active_
  std::condition_variable cv_;
  int active_ = 0;
};

std::string randomToken() {
  if (sodium_init() < 0) std::abort();
  unsigned char raw[32];  // 256 bits
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

bool sameToken(std::string_view given, const std::string& token) {
  if (given.size() != token.size()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string cookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

void sendJson(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(toJsonText(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& text) {
  ojson o = ojson::object();
  o["error"] = text;
  sendJson(res, status, o);
}

bool isJsonContentType(const std::string& value) {
  std::string v = value.substr(0, value.find(';'));
  v.erase(v.find_last_not_of(" \t") + 1);
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "application/json";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

WebShell::WebShell(const PageFiles& page, BoundObject bound, WebShellOptions options)
    : page_(page),
      bound_(std::move(bound)),
      options_(std::move(options)),
      token_(randomToken()),
      hub_(std::make_shared<EventHub>()),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new ThreadPerConnection(); };
  server_->set_payload_max_length(kBodyCap);
  // Answers are small and written in pieces: without this, delayed acknowledgements stall each
  // one for tens of milliseconds.
  server_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second listener share the
  // port and receive some of the page's connections; only address reuse after a restart is kept.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A connection left idle gives its thread back after a while; event streams send a comment
  // line often enough to stay below this.
  server_->set_keep_alive_timeout(30);
  server_->set_keep_alive_max_count(100);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  routes();
}

WebShell::~WebShell() {
  stop();
  // The server's destructor waits for the connection threads (the task queue's shutdown).
  server_.reset();
}

std::shared_ptr<ShellHandle> WebShell::handle() const { return hub_; }

std::expected<int, std::string> WebShell::bind() {
  int port = options_.port == 0
                 ? server_->bind_to_any_port("127.0.0.1")
                 : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                           std::strerror(errno));
  }
  port_ = port;
  return port;
}

std::string WebShell::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool WebShell::serve() { return server_->listen_after_bind(); }

void WebShell::stop() {
  hub_->stopAll();
  if (server_) server_->stop();
}

void WebShell::routes() {
  using httplib::Request;
  using httplib::Response;
  using HR = httplib::Server::HandlerResponse;

  // Checks every request before it reaches a route: the Host header (a page of another site
  // that rebinds its name to 127.0.0.1 arrives with its own name), the Origin of a request sent
  // by a page, and the token on every /api/ request.
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    const std::string portText = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) {
      sendError(res, 403, "forbidden host");
      return HR::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      sendError(res, 403, "forbidden origin");
      return HR::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0) {
      const std::string cookie =
          cookieValue(req.get_header_value("Cookie"), "tdr_token_" + portText);
      const std::string header = req.get_header_value("X-Tdr-Token");
      if (!sameToken(cookie, token_) && !sameToken(header, token_)) {
        sendError(res, 401, "missing or wrong token");
        return HR::Handled;
      }
      if (req.method == "POST" && !isJsonContentType(req.get_header_value("Content-Type"))) {
        sendError(res, 415, "content type must be application/json");
        return HR::Handled;
      }
    }
    return HR::Unhandled;
  });

  auto servePage = [this](const Request& req, Response& res) {
    const std::string name = "tdr_token_" + std::to_string(port_);
    const bool byQuery = sameToken(req.get_param_value("token"), token_);
    const bool byCookie = sameToken(cookieValue(req.get_header_value("Cookie"), name), token_);
    if (!byQuery && !byCookie) {
      res.status = 401;
      res.set_content("需要访问令牌：请打开程序启动时显示的地址。\n", "text/plain; charset=utf-8");
      return;
    }
    const PageFile* index = page_.find("/");
    if (!index) {
      res.status = 404;
      return;
    }
    res.set_header("Set-Cookie", name + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    res.set_content(injectScript(index->bytes(), bindingScript(bound_.operations, "http")),
                    "text/html; charset=utf-8");
  };
  server_->Get("/", servePage);
  server_->Get("/index.html", servePage);

  server_->Post("/api/call", [this](const Request& req, Response& res) {
    auto body = parseJson(req.body);
    if (!body || !body->is_object()) {
      sendError(res, 400, "the body must be a JSON object {\"name\": ..., \"args\": [...]}");
      return;
    }
    auto name = body->find("name");
    if (name == body->end() || !name->is_string()) {
      sendError(res, 400, "the call has no operation name");
      return;
    }
    auto args = body->find("args");
    std::string argsText =
        args == body->end() ? "[]" : args->dump(-1, ' ', false, json::error_handler_t::replace);
    CallOutcome out = bound_.call(name->get<std::string>(), argsText);
    ojson reply = ojson::object();
    switch (out.kind) {
      case CallOutcome::Kind::Ran:
        reply["result"] = std::move(out.result);
        sendJson(res, 200, reply);
        break;
      case CallOutcome::Kind::Rejected:
        reply["error"] = out.error;
        sendJson(res, 200, reply);
        break;
      case CallOutcome::Kind::UnknownOperation:
        sendError(res, 404, out.error);
        break;
    }
  });

  server_->Post("/api/dialog", [this](const Request& req, Response& res) {
    auto body = parseJson(req.body);
    auto request = body ? parseDialogRequest(*body) : std::nullopt;
    if (!request) {
      sendError(res, 400, "kind must be openFiles, chooseFolder or saveFile");
      return;
    }
    ojson reply = ojson::object();
    reply["answer"] = nullptr;
    if (!options_.dialogAnswersFile.empty()) {
      // Read afresh each time, so a test can append answers while the shell runs.
      std::string text = readAll(options_.dialogAnswersFile);
      std::vector<std::string> lines;
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
      }
      std::string line;
      bool have = false;
      {
        std::scoped_lock lock(answersMu_);
        if (answersUsed_ < lines.size()) {
          line = lines[answersUsed_++];
          have = true;
        }
      }
      if (have) {
        if (auto v = parseJson(line)) reply["answer"] = ojson::parse(v->dump());
      }
    }
    sendJson(res, 200, reply);
  });

  server_->Get("/api/events", [this](const Request&, Response& res) {
    auto stream = hub_->open();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            static constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::deque<std::string> out;
          {
            std::unique_lock lock(stream->mu);
            // A comment line now and then finds a closed connection and keeps the connection
            // below the server's idle timeout.
            stream->cv.wait_for(lock, std::chrono::seconds(10),
                                [&] { return stream->closed || !stream->queue.empty(); });
            if (stream->closed && stream->queue.empty()) return false;
            out.swap(stream->queue);
          }
          if (out.empty()) {
            static constexpr std::string_view ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
          }
          for (const auto& frame : out) {
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [hub = hub_, stream](bool) { hub->close(stream); });
  });

  // Registered last: routes are tried in order.
  server_->Get(R"(/.+)", [this](const Request& req, Response& res) {
    const PageFile* f = req.path.rfind("/api/", 0) == 0 ? nullptr : page_.find(req.path);
    if (!f) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(f->bytes().data(), f->bytes().size(), std::string(mimeTypeFor(f->path)));
  });
}

namespace {

void usage() {
  std::cerr << "usage: tandro-zip-web [--port N] [--dialog-answers FILE]\n";
  std::exit(2);
}

[[noreturn]] void fail(const std::string& error) {
  std::cerr << startupFailureLine(error) << std::endl;
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

void webMain(int argc, char** argv, const PageFiles& page,
             const std::function<BoundObject()>& makeBound) {
  WebShellOptions options;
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

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread, those of the
  // server included, inherits the blocked mask. A closed connection must not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  BoundObject bound = makeBound();
  auto startup = bound.startup;
  // Never destroyed: the process ends without tearing down the application under running calls.
  auto* shell = new WebShell(page, std::move(bound), options);
  if (auto bound_ = shell->bind(); !bound_) fail(bound_.error());

  std::thread([shell, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    shell->stop();
  }).detach();
  // The start-up hook runs once, alongside the first requests.
  if (startup) {
    std::thread([startup, h = shell->handle()] { startup(h); }).detach();
  }

  std::cout << shell->address() << std::endl;
  bool ok = shell->serve();
  std::fflush(stdout);
  if (!ok) fail("the server stopped unexpectedly");
  _exit(0);
}

}  // namespace tdr
