// The arguments as the system handed them to main(): bytes, which are UTF-8 here.
#include "base/program_args.h"

namespace tdr {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tdr
