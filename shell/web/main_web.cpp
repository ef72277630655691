// tandro-zip-web: the loopback web shell over the application, for a browser.
//   tandro-zip-web [--port N] [--dialog-answers FILE] [--compress] [--] [FILE...]
// The files go to the page that loads first.
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/launch.h"
#include "base/program_args.h"
#include "shell/shell.h"
#include "shell/web/web_shell.h"

namespace {
// The web shell's own options, each with one value; they are handed on to it unchanged.
constexpr std::string_view kShellOptions[] = {"--port", "--dialog-answers"};
constexpr std::string_view kShellUsage = "[--port N] [--dialog-answers FILE]";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = tdr::programArguments(argc, argv);
  std::string self = args.empty() ? std::string("tandro-zip-web") : args.front();
  if (!args.empty()) args.erase(args.begin());
  auto cl = tdr::parseCommandLine(args, kShellOptions);
  if (!cl || cl->help) {
    if (!cl) std::cerr << "tandro-zip-web: " << cl.error() << "\n";
    (cl ? std::cout : std::cerr) << tdr::usageText("tandro-zip-web", kShellUsage) << std::endl;
    return cl ? 0 : 2;
  }
  std::vector<char*> shellArgv{self.data()};
  for (auto& a : cl->shellArgs) shellArgv.push_back(a.data());
  shellArgv.push_back(nullptr);
  std::unique_ptr<tdr::App> app;
  tdr::webMain(static_cast<int>(shellArgv.size() - 1), shellArgv.data(), tdr::embeddedPage(), [&] {
    app = tdr::App::NewApp();
    app->setLaunchFiles(std::move(cl->launch));
    return tdr::bindApp(*app);
  });
}
