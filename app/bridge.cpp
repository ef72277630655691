// The table of page-callable operations and the decoding of their JSON arguments.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.h"
#include "engine/requests.h"

namespace tdr {
namespace {

// Each kind fixes which Arg alternative decodeArg produces, and the operation's lambda takes that
// same alternative out with std::get: Text gives std::string, TextList a vector of strings,
// Changes a json object. A new kind needs a case in decodeArg and a matching type in Arg.
enum class Param { Text, TextList, Compress, Extract, Changes };

using Arg = std::variant<std::string, std::vector<std::string>, CompressReq, ExtractReq, json>;
using Args = std::vector<Arg>;

// One row of the table. `params` sets both the number and the order of the arguments; App::call
// refuses any other count, so `run` may index its Args up to params.size() - 1 without checking.
struct Operation {
  const char* name;
  std::vector<Param> params;
  std::function<ojson(App&, Args&)> run;
};

// A decoding failure: its text follows "error parsing arguments: ".
struct DecodeError {
  // Thrown by value from any depth of the decoders and caught in App::call. The type doesn't
  // derive from std::exception, so a handler for that would not catch it.
  std::string text;
};

const char* typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::number_float:
      return "number";
    // Signed and unsigned integers land here and read the same as floating point, so 1.5 sent for
    // an integer gives "cannot decode number into integer".
    default:
      return "number";
  }
}

// Builds the error and leaves the throw to the caller, which lets decodeInt end on a throw with no
// return after it. A 5 sent as the first text argument reads "cannot decode number into text
// (argument 1)".
DecodeError wrongType(const json& v, const std::string& want, const std::string& where) {
  return {"cannot decode " + std::string(typeName(v)) + " into " + want + " (" + where + ")"};
}

// A null stands for text not given and becomes "". Numbers and booleans are refused, not
// converted.
std::string decodeText(const json& v, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) throw wrongType(v, "text", where);
  return v.get<std::string>();
}

std::vector<std::string> decodeTextList(const json& v, const std::string& where) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) throw wrongType(v, "list of text", where);
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A null element becomes "" and keeps its place, so the result is as long as the array. One
    // wrong element refuses the whole list. Its position counts from 0 while arguments count from
    // 1: the third element of the first argument is "argument 1[2]".
    out.push_back(decodeText(v[i], where + "[" + std::to_string(i) + "]"));
  }
  return out;
}

int64_t decodeInt(const json& v, const std::string& where) {
  if (v.is_null()) return 0;
  // is_number_integer() is also true for unsigned values, hence the second test. The parser stores
  // 5 as unsigned and -5 as signed, so -5 leaves here and 5 takes the next branch.
  // 9223372036854775808 fits 64 unsigned bits but is one above INT64_MAX, so it falls through to
  // the throw and isn't wrapped to a negative number.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  // Fractions, exponents and integers beyond 64 bits all arrive as floating point.
  throw wrongType(v, "integer", where);
}

// Only true, false and null (as false) pass; 0, 1 and "true" are refused.
bool decodeBool(const json& v, const std::string& where) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw wrongType(v, "boolean", where);
  return v.get<bool>();
}

// Only `key` is lowered, so the names in the field tables must be written in lower case or they
// could never match. "Dict_Size" finds "dict_size"; "DictSize" doesn't, being one character
// shorter. Only ASCII letters fold, whatever the locale.
bool keyIs(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = field[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != b) return false;
  }
  return true;
}

// Record fields are matched without regard to case; keys that match no field are ignored and a
// later duplicate overrides an earlier one.
template <typename Record, typename Fields>
Record decodeRecord(const json& v, const char* recordName, const Fields& fields) {
  // Value-initialised, so a field whose key is absent keeps the record's own default, or zero or
  // empty where it declares none. A null argument gives exactly this record.
  Record r{};
  if (v.is_null()) return r;
  if (!v.is_object()) throw wrongType(v, recordName, recordName);
  for (const auto& [key, value] : v.items()) {
    for (const auto& [name, apply] : fields) {
      if (keyIs(key, name)) {
        // The place is named with the table's spelling, not the page's: a bad "LEVEL" is reported
        // as "CompressReq.level".
        apply(r, value, std::string(recordName) + "." + name);
        break;
      }
    }
  }
  return r;
}

using CompressField =
    std::pair<const char*, std::function<void(CompressReq&, const json&, const std::string&)>>;
using ExtractField =
    std::pair<const char*, std::function<void(ExtractReq&, const json&, const std::string&)>>;

// Built once on the first call, under the language's thread-safe initialisation of local statics,
// and only read after that, so calls on several threads can share it.
const std::vector<CompressField>& compressFields() {
  static const std::vector<CompressField> f = {
      {"archive",
       [](CompressReq& r, const json& v, const std::string& w) { r.Archive = decodeText(v, w); }},
      {"sources", [](CompressReq& r, const json& v,
                     const std::string& w) { r.Sources = decodeTextList(v, w); }},
      {"format",
       [](CompressReq& r, const json& v, const std::string& w) { r.Format = decodeText(v, w); }},
      {"method",
       [](CompressReq& r, const json& v, const std::string& w) { r.Method = decodeText(v, w); }},
      {"level",
       [](CompressReq& r, const json& v, const std::string& w) { r.Level = decodeInt(v, w); }},
      {"dict_size",
       [](CompressReq& r, const json& v, const std::string& w) { r.DictSize = decodeText(v, w); }},
      {"threads",
       [](CompressReq& r, const json& v, const std::string& w) { r.Threads = decodeInt(v, w); }},
      {"enc_method",
       [](CompressReq& r, const json& v, const std::string& w) { r.EncMethod = decodeText(v, w); }},
      {"password",
       [](CompressReq& r, const json& v, const std::string& w) { r.Password = decodeText(v, w); }},
      {"enc_headers", [](CompressReq& r, const json& v,
                         const std::string& w) { r.EncHeaders = decodeBool(v, w); }},
      {"volumes",
       [](CompressReq& r, const json& v, const std::string& w) { r.Volumes = decodeText(v, w); }},
  };
  return f;
}

// The keys of the incoming object drive the matching, so the order of these rows has no effect on
// the decoded record.
const std::vector<ExtractField>& extractFields() {
  static const std::vector<ExtractField> f = {
      {"archive",
       [](ExtractReq& r, const json& v, const std::string& w) { r.Archive = decodeText(v, w); }},
      {"dest",
       [](ExtractReq& r, const json& v, const std::string& w) { r.Dest = decodeText(v, w); }},
      {"password",
       [](ExtractReq& r, const json& v, const std::string& w) { r.Password = decodeText(v, w); }},
      {"overwrite",
       [](ExtractReq& r, const json& v, const std::string& w) { r.Overwrite = decodeBool(v, w); }},
  };
  return f;
}

// `index` counts from 0 and the message from 1. Errors inside a record don't use this place: they
// name the record and its field, such as "ExtractReq.dest".
Arg decodeArg(Param kind, const json& v, size_t index) {
  const std::string where = "argument " + std::to_string(index + 1);
  switch (kind) {
    case Param::Text:
      return decodeText(v, where);
    case Param::TextList:
      return decodeTextList(v, where);
    case Param::Compress:
      return decodeRecord<CompressReq>(v, "CompressReq", compressFields());
    case Param::Extract:
      return decodeRecord<ExtractReq>(v, "ExtractReq", extractFields());
    case Param::Changes:
      // Null means no changes and becomes an empty object, so the operation gets an object in
      // either case. Its keys and value types aren't checked here; the object is handed on as it
      // came.
      if (v.is_null()) return json::object();
      if (!v.is_object()) throw wrongType(v, "object", where);
      return v;
  }
  return json();
}

// The reference points into the call's own Args and lasts as long as they do. std::get throws if
// the row didn't declare Text at this position.
const std::string& text(Args& a, size_t i) { return std::get<std::string>(a[i]); }

// The single list behind both App::call and App::operationNames: a row added here becomes callable
// and listed at once. In each row the kinds in braces must fit what the lambda takes out, since
// the compiler can't check one against the other.
const std::vector<Operation>& operations() {
  using P = Param;
  static const std::vector<Operation> table = {
      {"TdrAppInfo", {}, [](App& app, Args&) { return app.TdrAppInfo(); }},
      {"TdrGetConfig", {}, [](App& app, Args&) { return app.TdrGetConfig(); }},
      {"TdrSetConfig",
       {P::Changes},
       [](App& app, Args& a) { return app.TdrSetConfig(std::get<json>(a[0])); }},
      {"TdrOpenRunDir", {}, [](App& app, Args&) { return app.TdrOpenRunDir(); }},
      {"TdrCheckEngine", {}, [](App& app, Args&) { return app.engine.TdrCheckEngine(); }},
      {"TdrListArchive",
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.engine.TdrListArchive(text(a, 0), text(a, 1)); }},
      {"TdrHash",
       {P::TextList},
       [](App& app, Args& a) {
         return app.engine.TdrHash(std::get<std::vector<std::string>>(a[0]));
       }},
      {"TdrCompress",
       {P::Compress},
       [](App& app, Args& a) { return app.engine.TdrCompress(std::get<CompressReq>(a[0])); }},
      {"TdrExtract",
       {P::Extract},
       [](App& app, Args& a) { return app.engine.TdrExtract(std::get<ExtractReq>(a[0])); }},
      {"TdrTestArchive",
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.engine.TdrTestArchive(text(a, 0), text(a, 1)); }},
      {"TdrListTasks", {}, [](App& app, Args&) { return app.tasks.TdrListTasks(); }},
      {"TdrCancelTask",
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrCancelTask(text(a, 0)); }},
      {"TdrPauseTask",
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrPauseTask(text(a, 0)); }},
      {"TdrResumeTask",
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrResumeTask(text(a, 0)); }},
      {"TdrMemberRegister",
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.sso.TdrMemberRegister(text(a, 0), text(a, 1)); }},
      {"TdrMemberLogin",
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.sso.TdrMemberLogin(text(a, 0), text(a, 1)); }},
      {"TdrMemberMe", {}, [](App& app, Args&) { return app.sso.TdrMemberMe(); }},
      {"TdrMemberStatus", {}, [](App& app, Args&) { return app.sso.TdrMemberStatus(); }},
      {"TdrMemberLogout", {}, [](App& app, Args&) { return app.sso.TdrMemberLogout(); }},
      {"TdrSsoLoginUrl", {}, [](App& app, Args&) { return app.sso.TdrSsoLoginUrl(); }},
      {"TdrSsoOpenLogin", {}, [](App& app, Args&) { return app.sso.TdrSsoOpenLogin(); }},
      {"TdrSsoExchange",
       {P::Text},
       [](App& app, Args& a) { return app.sso.TdrSsoExchange(text(a, 0)); }},
  };
  return table;
}

}  // namespace

// Taken from the table itself, so the names can't drift from what call() accepts. The list is
// built once, and the returned reference stays valid until the program ends.
const std::vector<std::string>& App::operationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& op : operations()) n.emplace_back(op.name);
    return n;
  }();
  return names;
}

// Looks up the name, parses the text, checks the count, decodes every argument and only then runs
// the operation, so a refused call has had no effect. For TdrHash, [["a.zip"]] runs, while
// ["a.zip"] is rejected with "cannot decode string into list of text (argument 1)".
CallOutcome App::call(std::string_view name, std::string_view jsonArgs) {
  CallOutcome out;
  const Operation* op = nullptr;
  for (const auto& candidate : operations()) {
    // Operation names must match exactly, case included, unlike the keys of a record.
    if (name == candidate.name) {
      op = &candidate;
      break;
    }
  }
  // Decided before the arguments are looked at: an unknown name with broken JSON is reported as an
  // unknown operation.
  if (!op) {
    out.kind = CallOutcome::Kind::UnknownOperation;
    out.error = "unknown operation: " + std::string(name);
    return out;
  }
  // Fills `out` and returns a copy of it, so `return reject(...)` is a complete exit from call().
  auto reject = [&](std::string why) {
    out.kind = CallOutcome::Kind::Rejected;
    out.error = "error parsing arguments: " + why;
    return out;
  };
  auto parsed = parseJson(jsonArgs);
  if (!parsed) return reject("arguments are not valid JSON (or nested too deeply)");
  if (!parsed->is_array()) return reject("arguments must be a JSON array");
  // Trailing arguments can't be left out. ["a.zip"] for TdrListArchive is refused as 1 received, 2
  // expected; an empty second text is sent as "" or null. An operation without parameters still
  // needs [].
  if (parsed->size() != op->params.size()) {
    return reject(std::string(op->name) + ": received " + std::to_string(parsed->size()) +
                  " argument(s), expected " + std::to_string(op->params.size()));
  }
  Args args;
  args.reserve(op->params.size());
  try {
    for (size_t i = 0; i < op->params.size(); ++i) {
      args.push_back(decodeArg(op->params[i], (*parsed)[i], i));
    }
  } catch (const DecodeError& e) {
    return reject(e.text);
  }
  out.kind = CallOutcome::Kind::Ran;
  // `args` belongs to this frame, so references into it end when call() returns; whatever an
  // operation needs for longer must be copied.
  out.result = op->run(*this, args);
  return out;
}

}  // namespace tdr
