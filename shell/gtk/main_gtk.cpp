// tandro-zip: the desktop window over the application.
//   tandro-zip [--compress | --extract-here | --extract-to-folder | --compress-to 7z|zip]
//              [--] [FILE...]
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/launch.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/libnotify_sink.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = tdr::parseCommandLine(args);
  if (!cl || cl->help) {
    if (!cl) std::cerr << "tandro-zip: " << cl.error() << "\n";
    (cl ? std::cout : std::cerr) << tdr::usageText("tandro-zip") << std::endl;
    return cl ? 0 : 2;
  }
  std::unique_ptr<tdr::App> app;
  // An action from the file manager shows only its progress, in a small window.
  const bool compact = !cl->launch.action.empty();
  tdr::windowMain(
      tdr::embeddedPage(),
      [&] {
        app = tdr::App::NewApp();
        app->setLaunchFiles(std::move(cl->launch));
        return tdr::bindApp(*app);
      },
      tdr::makeLibnotifySink("Tandro解压缩"), compact);
}
