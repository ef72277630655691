#pragma once
// How both shells carry a page call, whatever the transport (HTTP for the web shell, script
// messages and the tdr: scheme for the window): the call read from its JSON, its answer shaped
// as the page's binding reads it, and the line protocol of an answer that is streamed.
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/shell.h"

namespace tdr {

// A call: the operation's name and its arguments as JSON text, or the reason it can't be
// called (then the rest is empty).
struct CallRequest {
  std::string name;
  std::string args;
  std::string error;
};

// A call's body: {"name": ..., "args": [...]} (args may be left out: none).
CallRequest readCallBody(std::string_view text);
// The arguments of a call message whose name was read: its "args" as JSON text, "[]" without.
std::string callArgsText(const json& message);

// The answer the page's binding reads: {"result": ...} when the operation ran, {"error": ...}
// when it didn't. Ready text of a listing goes out as it is, never read into values and written
// again; it is wrapped in place (its answer comes with room for it).
std::string callReplyText(CallOutcome out);

// Runs a call whose answer is streamed, writing it as lines of JSON: {"part":...} for each
// piece of a listing as it is read, {"restart":true} when the pieces so far are void, and last
// {"result":...} or {"error":...} (`last` set). The call stops when `stop` fires. `write` gives
// false once nobody reads any more.
using AnswerLineWriter = std::function<bool(std::string_view line, bool last)>;
void runStreamedCall(const BoundObject& bound, std::string_view body, std::stop_token stop,
                     const std::string& page, const AnswerLineWriter& write);

}  // namespace tdr
