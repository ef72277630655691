// Decoding a page call's arguments from any text, for every kind of parameter: either one
// value of the right kind per parameter, or a description and nothing else.
// Input: a first byte choosing the operation's parameters, then the JSON text.
#include <cstdint>

#include "app/call_args.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using P = Param;
  static const std::vector<std::vector<Param>> kSignatures = {
      {},
      {P::Text},
      {P::Text, P::Text},
      {P::TextList},
      {P::Compress},
      {P::Extract},
      {P::Changes},
      {P::TextList, P::Compress, P::Extract},
  };
  const auto& params = kSignatures[data[0] % kSignatures.size()];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  DecodedArgs d = decodeArgs("TdrFuzz", params, text);
  if (!d.ok()) {
    check(d.args.empty(), "no arguments beside an error");
    return 0;
  }
  check(d.args.size() == params.size(), "one value per parameter");
  for (size_t i = 0; i < params.size(); ++i) {
    size_t want = 0;
    switch (params[i]) {
      case P::Text:
        want = 0;
        break;
      case P::TextList:
        want = 1;
        break;
      case P::Compress:
        want = 2;
        break;
      case P::Extract:
        want = 3;
        break;
      case P::Changes:
        want = 4;
        break;
    }
    check(d.args[i].index() == want, "each value has its parameter's kind");
    if (params[i] == P::Changes)
      check(std::get<json>(d.args[i]).is_object(), "changes are an object");
  }
  return 0;
}
