#pragma once
// The web shell's server: the listener on 127.0.0.1 and what every session shares (the page,
// the bound object, this run's token, the lists of open sessions, the event hub and the call
// threads). Everything here runs on the thread that called serve(), apart from what is marked.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "shell/shell.h"
#include "shell/web/call_threads.h"
#include "shell/web/dialog_answers.h"
#include "shell/web/event_hub.h"
#include "shell/web/http_request.h"
#include "shell/web/route.h"
#include "shell/web/web_shell.h"

namespace tdr::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session;
class EventSession;
class StreamedAnswer;

class Server {
 public:
  Server(const PageFiles& pageFiles, BoundObject boundObject, WebShellOptions opts);
  ~Server();

  std::expected<int, std::string> bind();
  bool serve();
  void stop();  // any thread

  RouteContext routeContext() const;

  // A call's thread: runs a call and gives its answer.
  Reply runCall(const std::string& body, std::stop_token gone, const std::string& page);
  // A call's thread: a call whose answer is streamed, its pieces as they come (`wake` tells the
  // server's thread there is more to write).
  void runStreamed(const std::string& body, const std::string& page, StreamedAnswer& out,
                   const std::function<void()>& wake);
  // A call's thread: the answer to a dialog.
  Reply runDialog(const std::string& body);

  // Makes room for one connection: closes the one that has waited longest for a request (or for
  // the rest of one). False when every connection is busy.
  bool closeOldestIdle();
  // A session has ended.
  void closed();

  const PageFiles& page;
  const BoundObject bound;
  const WebShellOptions options;
  const std::string token;
  std::optional<std::string> index;  // index.html with the binding
  std::size_t maxConnections;
  int port = 0;  // set by bind(), before serving

  // The sessions, each listed while it is open.
  std::list<Session*> all;
  std::list<Session*> idle;          // waiting for a request or reading one; longest first
  std::list<EventSession*> streams;  // event streams
  bool stopping = false;

  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  CallThreads calls;
  DialogAnswers dialogAnswers;

  // Declared after the lists: destroying the context destroys the sessions its pending
  // handlers hold, and they take themselves off the lists.
  net::io_context io{1};

 private:
  void accept();
  void admit(tcp::socket socket);
  void broadcast(const std::string& frame);
  void shutdown();

  // The listener.
  tcp::acceptor acceptor_{io};
  net::steady_timer acceptRetry_{io};
  net::steady_timer stopDeadline_{io};
};

}  // namespace tdr::web
