// tdr-window-testpage: the desktop window with the tests' page and the test-only operation.
#include <memory>

#include "shell/gtk/gtk_shell.h"
#include "test_bound.h"

int main() {
  std::unique_ptr<tdr::App> app;
  tdr::windowMain(tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    return tdr::test::testBound(*app);
  });
}
