#pragma once
// JSON types shared by every subsystem, and the one serialiser that the shells use for
// results and events.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tdr {

using json = nlohmann::json;
// Key order matters for settings.json, snapshots and result objects.
using ojson = nlohmann::ordered_json;

// Compact JSON text. Text that isn't valid UTF-8 (a character cut by a byte limit, a file name
// from a foreign encoding) is written as U+FFFD instead of failing the whole answer.
std::string toJsonText(const ojson& value);

// An answer already written as JSON text, handed on as it is (a long listing is written once,
// never built as values first).
struct JsonText {
  std::string text;
};

// The result object of a failed operation: {"code": -1, "msg": msg}.
ojson failureResult(std::string msg);

// Parses untrusted text without exceptions. Nesting deeper than maxDepth is refused, so a
// hostile page can't make later recursive code (dump, destruction) run out of stack.
std::optional<json> parseJson(std::string_view text, int maxDepth = 64);

// Why parseJson refuses the text, in words (where it breaks: not UTF-8, a syntax error, too
// deep a nesting); empty when it doesn't.
std::string jsonProblem(std::string_view text, int maxDepth = 64);

// The reason a page call's body (an object {"name": ..., "args": [...]}) can't be called, as
// the page is told it: "请求格式错误: <why>"; empty for a body that can.
std::string callBodyProblem(const std::optional<json>& body, std::string_view text);

}  // namespace tdr
