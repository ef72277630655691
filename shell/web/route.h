#pragma once
// What the web shell does with a request whose header is in: the checks in front of every route
// (the request guard) and the choice of route. Pure: it reads the request's head and the
// server's fixed facts, and touches no socket, so every answer to every head can be tested as
// a function.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "shell/web/http_request.h"

namespace tdr::web {

// The facts of this run that the checks and routes depend on.
struct RouteContext {
  int port = 0;
  const std::string& token;
  const std::optional<std::string>& index;  // index.html with the binding; none without a page
  const PageFiles& page;
  std::size_t bodyCap = kBodyCap;
};

struct Route {
  enum class Kind {
    Answer,  // reply now; the connection stays open when the request had no body
    Refuse,  // reply now and close the connection (what follows of the request is not read)
    Call,    // read the body, run the call, reply with its answer
    Stream,  // read the body, run the call, stream its answer
    Dialog,  // read the body, answer the dialog
    Events,  // become an event stream
  };
  Kind kind = Kind::Answer;
  Reply reply;  // for Answer and Refuse
};

// The request guard: the refusal of a request that may not be served at all (a field twice, a
// foreign Host or Origin, a call without this run's token or not in JSON); none when it passes.
std::optional<Route> guardRequest(const RequestHead& head, const RouteContext& at);

// The guard, then the route.
Route route(const RequestHead& head, const RouteContext& at);

}  // namespace tdr::web
