#pragma once
// Files handed to the program on its command line (by the file manager or a terminal): the
// command line read into them, and where the page shows them.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

class SevenZEngine;

struct LaunchFiles {
  bool compress = false;           // --compress: the files are sources, whatever they are
  std::vector<std::string> paths;  // absolute, in the order given
  // A task to run at once instead of a view to show: "extract-here", "extract-to-folder",
  // "compress-to" (with format "7z" or "zip"); empty: none.
  std::string action;
  std::string format;
};

struct CommandLine {
  LaunchFiles launch;
  std::vector<std::string> shellArgs;  // the shell's own options with their values, in order
  bool help = false;                   // --help or -h
};

// Reads "[shell options] [--compress | --extract-here | --extract-to-folder | --compress-to
// 7z|zip] [--] FILE...". An action wants at least one file, and only one action is taken.
// shellOptions are the options of the program's shell that take one value ("--port"); they are
// passed on in shellArgs. Everything after "--" is a file, even when it begins with "-". An unknown
// option, or a shell option without its value, gives the message for standard error. Relative paths
// are made absolute against the working directory.
std::expected<CommandLine, std::string> parseCommandLine(
    std::span<const std::string> args, std::span<const std::string_view> shellOptions = {});

// The usage line of a program whose shell has shellUsage ("[--port N] ..." or empty).
std::string usageText(std::string_view program, std::string_view shellUsage = {});

// Where the page shows paths: {"code": 0, "view", "archive", "sources", "missing",
// "unreadable"}. One existing archive (and no --compress) gives view "extract" with it; any
// other set of existing paths gives "compress" with them as sources; view is "" when nothing
// usable is left. Missing and unreadable paths are listed for the page's message and left out.
ojson classifyPaths(const SevenZEngine& engine, const std::vector<std::string>& paths,
                    bool compress);

// Runs the action of the command line: one extraction per archive beside it (extract-here into
// its folder, extract-to-folder by the rule of extract_place.h), or one archive of every file,
// beside the first and named after it ("photos" -> "photos.7z", "a.txt" -> "a.zip", a taken
// name "a (2).zip"), with the default settings. {"code": 0, "view": "action", "action",
// "tasks": [{"id", "title"}], "failures": [text]}: the files that couldn't start are named.
ojson startLaunchAction(SevenZEngine& engine, const LaunchFiles& files);

// The archive a compress-to action writes for these sources in format.
std::string compressTarget(const std::vector<std::string>& sources, const std::string& format);

}  // namespace tdr
