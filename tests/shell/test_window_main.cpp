// tdr-window-testpage: the desktop window with the tests' page and the test-only operation; it
// takes files on its command line as the product does.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/launch.h"
#include "shell/gtk/gtk_shell.h"
#include "test_bound.h"

int main(int argc, char** argv) {
  auto cl = tdr::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl) {
    std::cerr << cl.error() << std::endl;
    return 2;
  }
  std::unique_ptr<tdr::App> app;
  tdr::windowMain(tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    app->setLaunchFiles(std::move(cl->launch));
    return tdr::test::testBound(*app);
  });
}
