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
// that follows "error parsing arguments: ").
struct DecodedArgs {
  Args args;
  std::string error;
  bool ok() const { return error.empty(); }
};

// jsonArgs must be a JSON array with one value per parameter; operation names the call in the
// description of a count mismatch.
DecodedArgs decodeArgs(std::string_view operation, const std::vector<Param>& params,
                       std::string_view jsonArgs);

}  // namespace tdr
