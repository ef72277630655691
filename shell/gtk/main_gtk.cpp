// tandro-zip: the desktop window over the application.
#include <memory>

#include "app/app.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/libnotify_sink.h"
#include "shell/shell.h"

int main() {
  std::unique_ptr<tdr::App> app;
  tdr::windowMain(
      tdr::embeddedPage(),
      [&] {
        app = tdr::App::NewApp();
        return tdr::bindApp(*app);
      },
      tdr::makeLibnotifySink("Tandro解压缩"));
}
