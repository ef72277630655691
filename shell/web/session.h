#pragma once
// What the server holds of every open connection, whatever it serves: its place on the server's
// lists, and the two ways it ends (closed now, or asked to finish because the server stops).
// A connection starts as an HTTP session and may be handed on, socket and all, to an event
// stream or a streamed answer, as Beast's examples hand one on to a WebSocket session.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

namespace tdr::web {

// After an answer that ends the connection, what the client still sends (a body that was
// refused, the rest of an oversized header) is read and thrown away for a short while, so the
// client gets to read the answer instead of a reset; then the connection is closed.
inline constexpr std::chrono::seconds kLingerFor{2};
inline constexpr std::size_t kLingerBytes = 32u << 20;

class Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(Server& server);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the connection now; nothing more is read or written.
  virtual void close() = 0;
  // The server is stopping.
  virtual void stop() { close(); }

 protected:
  template <class T>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  // Idle sessions (waiting for a request, or for the rest of one) are the first to make room.
  void setIdle(bool on);
  // Off the server's lists, for good; the server hears of it.
  void leave();

  Server& server_;

 private:
  void unlink();

  std::list<Session*>::iterator allAt_, idleAt_;
  bool linked_ = true;
  bool idle_ = false;
};

}  // namespace tdr::web
