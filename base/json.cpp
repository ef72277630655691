/*
 * Writes JSON values as text, reads text back under a nesting limit, and words the reason when
 * text is refused. parseJson and jsonProblem run the same depth-limited parse: the first without
 * exceptions, for the value, the second with them, for the parser's message. callBodyProblem takes
 * parseJson's result and parses again only when there is none.
 */
#include "base/json.h"

namespace tdr {

std::string toJsonText(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

ojson failureResult(std::string msg) {
  ojson o = ojson::object();
  o["code"] = -1;
  o["msg"] = std::move(msg);
  return o;
}

std::optional<json> parseJson(std::string_view text, int maxDepth) {
  bool tooDeep = false;
  json::parser_callback_t limit = [&](int depth, json::parse_event_t, json&) {
    if (depth > maxDepth) tooDeep = true;
    return !tooDeep;
  };
  json v = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  // A value the callback refuses is just dropped from its parent, so the result can look whole;
  // the flag is what tells.
  if (tooDeep || v.is_discarded()) return std::nullopt;
  return v;
}

std::string jsonProblem(std::string_view text, int maxDepth) {
  bool tooDeep = false;
  json::parser_callback_t limit = [&](int depth, json::parse_event_t, json&) {
    if (depth > maxDepth) tooDeep = true;
    return !tooDeep;
  };
  try {
    const json parsed = json::parse(text.begin(), text.end(), limit);
    (void)parsed;
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ...": the bracket names only the library.
    if (const size_t end = what.find("] "); what.starts_with("[") && end != std::string::npos)
      what.erase(0, end + 2);
    return what;
  }
  // Reached only by well-formed text: parsing goes on after a refusal, so a later syntax error is
  // reported instead.
  if (tooDeep) return "嵌套超过 " + std::to_string(maxDepth) + " 层";
  return {};
}

std::string callBodyProblem(const std::optional<json>& body, std::string_view text) {
  std::string why;
  if (!body)
    why = jsonProblem(text);
  else if (!body->is_object())
    why = "请求体须为 JSON 对象 {\"name\": ..., \"args\": [...]}";
  else if (auto name = body->find("name"); name == body->end() || !name->is_string())
    why = "缺少操作名 name";
  // jsonProblem uses its default depth of 64, so it finds nothing wrong with a body that was
  // refused under a smaller limit.
  if (why.empty() && !body) why = "无法解析";
  return why.empty() ? why : "请求格式错误: " + why;
}

}  // namespace tdr
