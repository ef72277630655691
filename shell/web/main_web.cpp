// tandro-zip-web: the loopback web shell over the application, for a browser.
#include <memory>

#include "app/app.h"
#include "shell/shell.h"
#include "shell/web/web_shell.h"

int main(int argc, char** argv) {
  std::unique_ptr<tdr::App> app;
  tdr::webMain(argc, argv, tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    return tdr::bindApp(*app);
  });
}
