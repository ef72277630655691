/*
 * Turns the JSON text of a page call's arguments into typed values, following the list of kinds
 * the caller passes in. decodeArgs parses the text, checks the count and sends each element
 * through decodeArg to the decoder for its kind. Failures leave by two ways: a value of the wrong
 * JSON type is thrown as DecodeError and ends as `error` with no arguments, while an unknown word
 * for a choice goes to `refusal` beside arguments that are otherwise decoded. The word tables work
 * in both directions, for reading a request and for wordOf. Nothing is kept between calls but
 * constant tables.
 */
#include "app/call_args.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace tdr {
namespace {

// A decoding failure: its text follows "error parsing arguments: ".
struct DecodeError {
  // decodeArgs is the one place that catches this, and it copies the text into `error`.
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
    // Both integer types come here, so an integer and a fraction are both called "number" in an
    // error.
    default:
      return "number";
  }
}

// Returns the error for the caller to throw. `want` is what was expected and `where` the path to
// the value, as in "cannot decode boolean into text (ExtractReq.dest)".
DecodeError wrongType(const json& v, const std::string& want, const std::string& where) {
  return {"cannot decode " + std::string(typeName(v)) + " into " + want + " (" + where + ")"};
}

std::string decodeText(const json& v, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) throw wrongType(v, "text", where);
  std::string text = v.get<std::string>();
  // No name, path or password the archiver is given can hold one: its command line and list
  // files end a name there. Refused here, before anything runs, in words.
  if (text.find('\0') != std::string::npos)
    throw DecodeError{"文本含有空字符 (NUL)，无法交给 7-Zip (" + where + ")"};
  return text;
}

std::vector<std::string> decodeTextList(const json& v, const std::string& where) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) throw wrongType(v, "list of text", where);
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Null elements stay as "" so that positions are kept, and the first bad element throws,
    // dropping the whole list.
    out.push_back(decodeText(v[i], where + "[" + std::to_string(i) + "]"));
  }
  return out;
}

int64_t decodeInt(const json& v, const std::string& where) {
  if (v.is_null()) return 0;
  // Negative numbers leave here. Non-negative ones are parsed as unsigned and also count as
  // integers, so they are held back for the range check: 5 passes it, 9223372036854775808 doesn't
  // and is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  // Fractions, exponents and integers beyond 64 bits all arrive as floating point.
  throw wrongType(v, "integer", where);
}

bool decodeBool(const json& v, const std::string& where) {
  // An explicit null reads as false, even for a field whose record might default to something else
  // when the key is absent.
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw wrongType(v, "boolean", where);
  return v.get<bool>();
}

// A choice the page names by a word. "" is the choice's default; any other word must be one of
// its answers, exactly as written.
template <typename E>
struct Word {
  // Points to a literal that lives as long as the program, which is why wordIn can return a view
  // of it.
  const char* word;
  E value;
};

// A word that names no answer decodes as the default and leaves its refusal in `refusal`; one
// that does leaves none (a later duplicate of a field overrides an earlier one).
template <typename E, size_t N>
E decodeChoice(const json& v, const std::string& where, const Word<E> (&words)[N],
               const char* unknown, std::string& refusal) {
  // Null reads as "" and so picks the default. A value that isn't text throws and fails the whole
  // call; only an unknown word takes the milder way through `refusal`.
  const std::string text = decodeText(v, where);
  // Cleared before the search, so a valid later duplicate wipes the refusal of an earlier one:
  // "Place":"x" followed by "place":"folder" ends as Place::Folder with no refusal.
  refusal.clear();
  for (const auto& w : words)
    if (text == w.word) return w.value;
  // `unknown` is the opening of the message and the page's word is put after it. The value
  // returned next is the first row's, so each table must begin with its default.
  refusal = unknown + text;
  return words[0].value;
}

// Two words give Add. Decoding takes either, but wordIn stops at the first match, so
// wordOf(UpdateMode::Add) is "" and not "add".
constexpr Word<UpdateMode> kUpdateModes[] = {
    {"", UpdateMode::Add}, {"add", UpdateMode::Add}, {"replace", UpdateMode::Replace}};
// No answer stays a value of its own, distinct from the three real ones, so code that reads the
// record can tell that the page didn't choose.
constexpr Word<Conflict> kConflicts[] = {{"", Conflict::Unset},
                                         {"overwrite", Conflict::Overwrite},
                                         {"skip", Conflict::Skip},
                                         {"rename", Conflict::Rename}};
// Place::Dest has no word besides "": a page that sends "dest" is refused.
constexpr Word<Place> kPlaces[] = {{"", Place::Dest}, {"folder", Place::Folder}};

// Lowers only `key`, by ASCII alone ('A' is 65, 'a' is 97), so table names must be lower case.
// Underscores count: "ENC_METHOD" matches "enc_method", "encMethod" doesn't.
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
// later duplicate overrides an earlier one. Of the fields that refuse their word, the first in
// the record's own order gives the refusal.
template <typename Record, typename Fields>
Record decodeRecord(const json& v, const char* recordName, const Fields& fields,
                    std::string& refusal) {
  Record r{};
  if (v.is_null()) return r;
  if (!v.is_object()) throw wrongType(v, recordName, recordName);
  // One slot per field, in table order. Keys can arrive in another order, so writing straight into
  // `refusal` would make the reported field depend on how the object was walked.
  std::vector<std::string> refused(fields.size());
  for (const auto& [key, value] : v.items()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto& [name, apply] = fields[i];
      if (keyIs(key, name)) {
        apply(r, value, std::string(recordName) + "." + name, refused[i]);
        break;
      }
    }
  }
  // A refusal left by an earlier argument is kept, since `refusal` is shared by all arguments of
  // the call. Otherwise the first filled slot wins; copying an empty one changes nothing.
  for (const auto& text : refused) {
    if (refusal.empty()) refusal = text;
  }
  return r;
}

using CompressField =
    std::pair<const char*, std::function<void(CompressReq&, const json&, const std::string&,
                                              std::string& refusal)>>;
using ExtractField =
    std::pair<const char*, std::function<void(ExtractReq&, const json&, const std::string&,
                                              std::string& refusal)>>;

// Each function gets a slot for a refusal, but "update" is the only field here that can fill it;
// the others name no parameter for it and report trouble by throwing.
const std::vector<CompressField>& compressFields() {
  static const std::vector<CompressField> f = {
      {"archive", [](CompressReq& r, const json& v, const std::string& w,
                     std::string&) { r.Archive = decodeText(v, w); }},
      {"sources", [](CompressReq& r, const json& v, const std::string& w,
                     std::string&) { r.Sources = decodeTextList(v, w); }},
      {"format", [](CompressReq& r, const json& v, const std::string& w,
                    std::string&) { r.Format = decodeText(v, w); }},
      {"method", [](CompressReq& r, const json& v, const std::string& w,
                    std::string&) { r.Method = decodeText(v, w); }},
      {"level", [](CompressReq& r, const json& v, const std::string& w,
                   std::string&) { r.Level = decodeInt(v, w); }},
      {"dict_size", [](CompressReq& r, const json& v, const std::string& w,
                       std::string&) { r.DictSize = decodeText(v, w); }},
      {"threads", [](CompressReq& r, const json& v, const std::string& w,
                     std::string&) { r.Threads = decodeInt(v, w); }},
      {"enc_method", [](CompressReq& r, const json& v, const std::string& w,
                        std::string&) { r.EncMethod = decodeText(v, w); }},
      {"password", [](CompressReq& r, const json& v, const std::string& w,
                      std::string&) { r.Password = decodeText(v, w); }},
      {"enc_headers", [](CompressReq& r, const json& v, const std::string& w,
                         std::string&) { r.EncHeaders = decodeBool(v, w); }},
      {"volumes", [](CompressReq& r, const json& v, const std::string& w,
                     std::string&) { r.Volumes = decodeText(v, w); }},
      {"update",
       [](CompressReq& r, const json& v, const std::string& w, std::string& refused) {
         r.Update = decodeChoice(v, w, kUpdateModes, "未知的更新方式: ", refused);
       }},
      {"test_after", [](CompressReq& r, const json& v, const std::string& w,
                        std::string&) { r.TestAfter = decodeBool(v, w); }},
      {"delete_sources", [](CompressReq& r, const json& v, const std::string& w,
                            std::string&) { r.DeleteSources = decodeBool(v, w); }},
  };
  return f;
}

// Row order matters here: "conflict" stands before "place", so when both hold unknown words the
// refusal is the one about "conflict", whichever key came first in the object.
const std::vector<ExtractField>& extractFields() {
  static const std::vector<ExtractField> f = {
      {"archive", [](ExtractReq& r, const json& v, const std::string& w,
                     std::string&) { r.Archive = decodeText(v, w); }},
      {"dest", [](ExtractReq& r, const json& v, const std::string& w,
                  std::string&) { r.Dest = decodeText(v, w); }},
      {"password", [](ExtractReq& r, const json& v, const std::string& w,
                      std::string&) { r.Password = decodeText(v, w); }},
      {"overwrite", [](ExtractReq& r, const json& v, const std::string& w,
                       std::string&) { r.Overwrite = decodeBool(v, w); }},
      {"conflict",
       [](ExtractReq& r, const json& v, const std::string& w, std::string& refused) {
         r.Conflict = decodeChoice(v, w, kConflicts, "未知的同名文件处理方式: ", refused);
       }},
      {"entries", [](ExtractReq& r, const json& v, const std::string& w,
                     std::string&) { r.Entries = decodeTextList(v, w); }},
      {"name_encoding", [](ExtractReq& r, const json& v, const std::string& w,
                           std::string&) { r.NameEncoding = decodeText(v, w); }},
      {"base", [](ExtractReq& r, const json& v, const std::string& w,
                  std::string&) { r.Base = decodeText(v, w); }},
      {"place",
       [](ExtractReq& r, const json& v, const std::string& w, std::string& refused) {
         r.Place = decodeChoice(v, w, kPlaces, "未知的解压位置: ", refused);
       }},
  };
  return f;
}

// `refusal` is passed on only to the record kinds, because choices occur only as record fields.
// Positions in messages count from 1.
Arg decodeArg(Param kind, const json& v, size_t index, std::string& refusal) {
  const std::string where = "argument " + std::to_string(index + 1);
  switch (kind) {
    case Param::Text:
      return decodeText(v, where);
    case Param::TextList:
      return decodeTextList(v, where);
    case Param::Compress:
      return decodeRecord<CompressReq>(v, "CompressReq", compressFields(), refusal);
    case Param::Extract:
      return decodeRecord<ExtractReq>(v, "ExtractReq", extractFields(), refusal);
    case Param::Changes:
      // No changes: the operation still receives an object, just an empty one. What the object
      // holds isn't checked here, only that it is one.
      if (v.is_null()) return json::object();
      if (!v.is_object()) throw wrongType(v, "object", where);
      return v;
  }
  return json();
}

// The reverse of decodeChoice: goes from value to word and gives the first row that fits. ""
// therefore means the default, or a value the table doesn't hold.
template <typename E, size_t N>
std::string_view wordIn(const Word<E> (&words)[N], E value) {
  for (const auto& w : words)
    if (w.value == value) return w.word;
  return "";
}

}  // namespace

// The views point at literals and may be kept. Feeding a word back through decodeChoice gives the
// same value again: Conflict::Skip becomes "skip", Conflict::Unset becomes "", and each decodes to
// where it started.
std::string_view wordOf(Conflict c) { return wordIn(kConflicts, c); }
std::string_view wordOf(Place p) { return wordIn(kPlaces, p); }
std::string_view wordOf(UpdateMode u) { return wordIn(kUpdateModes, u); }

// When `error` is empty, `args` holds one value for each of `params`, in order. `refusal` can be
// set at the same time, with the default standing in for the unknown word, so a caller has to look
// at both texts before it uses the arguments. `operation` serves only the message about the count.
DecodedArgs decodeArgs(std::string_view operation, const std::vector<Param>& params,
                       std::string_view jsonArgs) {
  DecodedArgs out;
  auto parsed = parseJson(jsonArgs);
  if (!parsed) {
    out.error = "arguments are not valid JSON (or nested too deeply)";
    return out;
  }
  if (!parsed->is_array()) {
    out.error = "arguments must be a JSON array";
    return out;
  }
  // Missing arguments aren't filled in: the page sends null for one it has no value for, and an
  // empty `params` needs [].
  if (parsed->size() != params.size()) {
    out.error = std::string(operation) + ": received " + std::to_string(parsed->size()) +
                " argument(s), expected " + std::to_string(params.size());
    return out;
  }
  out.args.reserve(params.size());
  try {
    for (size_t i = 0; i < params.size(); ++i) {
      out.args.push_back(decodeArg(params[i], (*parsed)[i], i, out.refusal));
    }
  } catch (const DecodeError& e) {
    // Arguments before the failing one are already in the list, and one of them may have left a
    // refusal. Given an ExtractReq and a text, [{"place":"x"}, 5] first records a refusal and then
    // throws on 5; both are dropped, so only the error is reported.
    out.args.clear();
    out.refusal.clear();
    // An empty `error` would look like success with no arguments, so a failure without text gets a
    // general one.
    out.error = e.text.empty() ? "cannot decode the arguments" : e.text;
  }
  return out;
}

}  // namespace tdr
