// How both shells carry a call: reading it, shaping its answer, and the lines of a streamed
// answer, over a bound object of the test's own that answers in each of the ways a call ends.
#include "shell/call_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tdr {
namespace {

// Leaves kind at its default, which stands for a call that ran, and hands over the result as a
// JSON value.
CallOutcome ran(ojson result) {
  CallOutcome o;
  o.result = std::move(result);
  return o;
}

// Also a call that ran, but its result is JSON text already, which goes into the reply as it
// stands.
CallOutcome ranText(std::string text) {
  CallOutcome o;
  o.resultText = std::move(text);
  return o;
}

CallOutcome ended(CallOutcome::Kind kind, std::string error) {
  CallOutcome o;
  o.kind = kind;
  o.error = std::move(error);
  return o;
}

TEST(CallProtocol, ReadsTheCallOrSaysWhyNot) {
  CallRequest r = readCallBody(R"({"name":"TdrA","args":[1, "x", {"b":true}]})");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.name, "TdrA");
  // The arguments are parsed and written again, so the spaces after the commas are gone.
  EXPECT_EQ(r.args, R"([1,"x",{"b":true}])");
  EXPECT_EQ(readCallBody(R"({"name":"TdrA"})").args, "[]");
  // In turn: no text, JSON that isn't an object, no name, a name that isn't a string, and JSON cut
  // short.
  for (const char* bad : {"", "[1]", R"({"args":[]})", R"({"name":3})", "{"}) {
    CallRequest b = readCallBody(bad);
    EXPECT_TRUE(b.error.starts_with("请求格式错误: ")) << bad << ": " << b.error;
    EXPECT_EQ(b.name, "") << bad;
  }
  // Takes a message that is parsed already. Only args counts; a message without it gives an empty
  // list, as in readCallBody.
  EXPECT_EQ(callArgsText(json::parse(R"({"id":1,"type":"call","args":["a"]})")), R"(["a"])");
  EXPECT_EQ(callArgsText(json::parse(R"({"id":1})")), "[]");
}

TEST(CallProtocol, ShapesEachWayACallEnds) {
  ojson value = ojson::object();
  value["ok"] = true;
  EXPECT_EQ(callReplyText(ran(value)), R"({"result":{"ok":true}})");
  // Ready text is not read and written again: its spacing and escapes stay.
  EXPECT_EQ(callReplyText(ranText(R"({ "n" : 1.50, "s":"\u00e9" })")),
            R"({"result":{ "n" : 1.50, "s":"\u00e9" }})");
  // Both kinds of failure take the same shape: the reply carries the error text but not the kind.
  EXPECT_EQ(callReplyText(ended(CallOutcome::Kind::Rejected, "error parsing arguments: x")),
            R"({"error":"error parsing arguments: x"})");
  EXPECT_EQ(callReplyText(ended(CallOutcome::Kind::UnknownOperation, "unknown operation: TdrZ")),
            R"({"error":"unknown operation: TdrZ"})");
}

struct Line {
  std::string text;
  bool last;
};

// Runs one call as page "page-1" and gathers the lines in order. Each is copied into a string, as
// a view need not outlive the callback.
std::vector<Line> streamed(const BoundObject& bound, std::string_view body) {
  std::vector<Line> lines;
  runStreamedCall(bound, body, {}, "page-1", [&](std::string_view line, bool last) {
    lines.push_back({std::string(line), last});
    return true;
  });
  return lines;
}

TEST(CallProtocol, AStreamedAnswerIsItsPiecesThenOneLastLine) {
  BoundObject bound;
  std::string sawPage;
  bound.call = [&](std::string_view name, std::string_view args) {
    // Page and parts are reached through PageCallScope while the call runs, not passed as
    // arguments.
    sawPage = PageCallScope::page();
    if (name == "TdrUnknown") return ended(CallOutcome::Kind::UnknownOperation, "unknown");
    const ListingParts* parts = PageCallScope::parts();
    if (!parts) return ended(CallOutcome::Kind::Rejected, "no parts");
    // Two pieces with a restart between them make three lines. The returned outcome adds the
    // fourth, the only one marked last.
    parts->part(R"([1,2])");
    parts->restart();
    parts->part(R"([3])");
    // TdrText echoes its arguments as ready text, so the last line also shows what reached the
    // call; other names answer 7.
    return name == "TdrText" ? ranText(std::string(args)) : ran(ojson(7));
  };
  const std::vector<Line> lines = streamed(bound, R"({"name":"TdrText","args":["a"]})");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "{\"part\":[1,2]}\n");
  EXPECT_EQ(lines[1].text, "{\"restart\":true}\n");
  EXPECT_EQ(lines[2].text, "{\"part\":[3]}\n");
  EXPECT_EQ(lines[3].text, "{\"result\":[\"a\"]}\n");
  EXPECT_FALSE(lines[0].last || lines[1].last || lines[2].last);
  EXPECT_TRUE(lines[3].last);
  EXPECT_EQ(sawPage, "page-1");

  EXPECT_EQ(streamed(bound, R"({"name":"TdrValue"})").back().text, "{\"result\":7}\n");
  // This name returns before any piece is sent, so the error is the whole answer and its one line
  // is also the last.
  const std::vector<Line> unknown = streamed(bound, R"({"name":"TdrUnknown"})");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].text, "{\"error\":\"unknown\"}\n");
  EXPECT_TRUE(unknown[0].last);
  const std::vector<Line> bad = streamed(bound, "not json");
  // Had the bound object been called with the empty name, its pieces would have come first and
  // made four lines. One line shows that an unreadable body never reaches it.
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].text.starts_with("{\"error\":\"请求格式错误: ")) << bad[0].text;
  EXPECT_TRUE(bad[0].last);
}

}  // namespace
}  // namespace tdr
