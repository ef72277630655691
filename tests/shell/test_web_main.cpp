// tdr-web-testpage: the loopback web shell with the tests' page and the test-only operation.
#include <memory>
#include <string>
#include <vector>

#include "base/program_args.h"
#include "shell/web/web_shell.h"
#include "test_bound.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = tdr::programArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (auto& a : args) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  std::unique_ptr<tdr::App> app;
  tdr::webMain(static_cast<int>(args.size()), utf8Argv.data(), tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    return tdr::test::testBound(*app);
  });
}
