/*
 * Writes JSON text, builds the common failure object and parses text with a nesting limit.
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
    // Once set, tooDeep stays set, so the callback drops whatever follows and the whole text is
    // refused.
    if (depth > maxDepth) tooDeep = true;
    return !tooDeep;
  };
  json v = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (tooDeep || v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace tdr
