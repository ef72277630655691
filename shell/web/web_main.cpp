// The web shell program's entry: its own options, the stop request, serving until stopped.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "shell/web/web_platform.h"
#include "shell/web/web_shell.h"

namespace tdr {
namespace {

void usage() {
  std::cerr << "usage: tandro-zip-web [--port N] [--dialog-answers FILE]\n";
  std::exit(2);
}

[[noreturn]] void fail(const std::string& error) {
  std::cerr << startupFailureLine(error) << std::endl;
  std::fflush(stderr);
  std::_Exit(1);
}

// [--port N] [--dialog-answers FILE]; anything else ends the program with the usage.
WebShellOptions parseOptions(int argc, char** argv) {
  WebShellOptions options;
  options.dialogs = systemDialogs();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (!end || *end || p < 0 || p > 65535) usage();
      options.port = static_cast<int>(p);
    } else if (a == "--dialog-answers" && i + 1 < argc) {
      options.dialogAnswersFile = argv[++i];
    } else {
      usage();
    }
  }
  return options;
}

}  // namespace

void webMain(int argc, char** argv, const PageFiles& page,
             const std::function<BoundObject()>& makeBound) {
  const WebShellOptions options = parseOptions(argc, argv);

  // Before any thread starts: they all inherit how stop requests are held back for the one
  // that takes them.
  holdStopRequests();
  raiseOpenFileLimit();

  BoundObject bound = makeBound();
  auto startup = bound.startup;
  BoundObject forQuit = bound;
  auto quitStep = bound.cancelTasksForQuit;
  // Never destroyed: the process ends without tearing down the application under running calls.
  auto* shell = new WebShell(page, std::move(bound), options);
  if (auto port = shell->bind(); !port) fail(port.error());

  onStopRequest([shell, forQuit = std::move(forQuit)] {
    // Archiver runs end with the program rather than outlive it; the page's streams still
    // carry the cancellations before they close.
    cancelRunningTasks(forQuit, std::chrono::seconds(5));
    shell->stop();
  });
  // The start-up hook runs once, alongside the first requests.
  if (startup) {
    std::thread([startup, h = shell->handle()] { startup(h); }).detach();
  }

  std::cout << shell->address() << std::endl;
  bool ok = shell->serve();
  // However the server ended: no archiver the page started outlives the program.
  if (quitStep) (void)quitStep(std::chrono::seconds(5));
  std::fflush(stdout);
  if (!ok) fail("the server stopped unexpectedly");
  std::_Exit(0);
}

}  // namespace tdr
