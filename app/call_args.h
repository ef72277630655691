#pragma once
// Decoding a page call's JSON arguments into its operation's parameter types. Apart from the
// operation table, and free of anything that needs the application, so that it can be built
// and fuzzed on its own.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "engine/jobs/requests.h"

namespace tdr {

enum class Param { Text, TextList, Compress, Extract, Changes };

using Arg = std::variant<std::string, std::vector<std::string>, CompressReq, ExtractReq, json>;
using Args = std::vector<Arg>;

// The decoded arguments, or the decoder's description of why they can't be decoded (the text
// that follows "error parsing arguments: "). A choice given as a word that names none of its
// answers (an unknown conflict answer, place or update mode) decodes, and leaves the refusal
// the operation answers with ("未知的解压位置: elsewhere"), the first such word's.
struct DecodedArgs {
  Args args;
  std::string error;
  std::string refusal;
  bool ok() const { return error.empty(); }
};

// The page's word for a choice: what decoding reads back into the same choice.
std::string_view wordOf(Conflict c);
std::string_view wordOf(Place p);
std::string_view wordOf(UpdateMode u);

// jsonArgs must be a JSON array with one value per parameter; operation names the call in the
// description of a count mismatch.
DecodedArgs decodeArgs(std::string_view operation, const std::vector<Param>& params,
                       std::string_view jsonArgs);

}  // namespace tdr
