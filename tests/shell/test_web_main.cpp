// tdr-web-testpage: the loopback web shell with the tests' page and the test-only operation.
#include <memory>

#include "shell/web/web_shell.h"
#include "test_bound.h"

int main(int argc, char** argv) {
  std::unique_ptr<tdr::App> app;
  tdr::webMain(argc, argv, tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    return tdr::test::testBound(*app);
  });
}
