#pragma once
// Explorer starts the program once per selected file for a verb ("添加到压缩包…" on five files:
// five starts). The first start of a verb gathers the files of the starts of the same verb that
// follow it closely, through a named pipe of the user's session, and acts on all of them at
// once (one archive, or every archive extracted); the others hand their files over and end.
#include <chrono>
#include <string>
#include <vector>

#include "app/launch.h"

namespace tdr::win {

// Which verb a command line is, as the pipe's name tells it ("compress", "compress-to-7z",
// "extract-here", ...); empty for a plain start (opening one archive), which isn't gathered.
std::string gatherKey(const LaunchFiles& files);

struct Gathered {
  bool handedOver = false;  // another start took the files: this one has nothing left to do
  LaunchFiles files;        // otherwise: its own files, then every gathered start's, in order
};

// Gathers as above: the first start waits until `quiet` has passed without another start
// joining (at most `longest` in all). A plain start is given back as it is, at once.
Gathered gatherLaunch(LaunchFiles own, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds longest);

// The gathering's pieces that aren't the system's: the message one start sends (its paths,
// one a line), and the paths read back from it.
std::string gatherMessage(const std::vector<std::string>& paths);
std::vector<std::string> gatheredPaths(std::string_view message);

}  // namespace tdr::win
