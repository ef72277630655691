// Where the archiver is: the candidates, the choice among them, and the start-up step that keeps
// the saved engine folder true to what is on disk.
#include "engine/run/engine_dir.h"

#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "engine/run/process.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string normalDir(const fs::path& p) {
  std::string s = utf8Of(p.lexically_normal());
  while (s.size() > 1 && s.back() == fs::path::preferred_separator) s.pop_back();
  return s;
}

bool holdsArchiver(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  auto st = fs::status(pathFromUtf8(dir) / engineFileName(), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

std::vector<std::string> programEngineCandidates(const std::string& exePath) {
  if (exePath.empty()) return {};
  const fs::path dir = pathFromUtf8(exePath).parent_path();
  // An installed program (<prefix>/bin/tandro-zip) keeps its archiver out of the commands'
  // folder, in <prefix>/lib/tandro-zip/engine.
  return {normalDir(dir / "engine"),
          normalDir(dir.parent_path() / "lib" / "tandro-zip" / "engine")};
}

std::vector<std::string> engineCandidates(const std::string& exePath, const std::string& cwd,
                                          const std::string& runDir,
                                          const std::vector<std::string>& pathDirs) {
  std::vector<std::string> out = programEngineCandidates(exePath);
  if (!cwd.empty()) out.push_back(normalDir(pathFromUtf8(cwd) / "engine"));
  if (!runDir.empty()) out.push_back(normalDir(pathFromUtf8(runDir) / "engine"));
  for (const auto& d : pathDirs)
    if (!d.empty()) out.push_back(normalDir(pathFromUtf8(d)));
  return out;
}

std::string firstEngineDir(const std::vector<std::string>& candidates) {
  for (const auto& dir : candidates)
    if (holdsArchiver(dir)) return dir;
  return {};
}

std::string chooseEngineDir(const std::string& saved, const std::vector<std::string>& program,
                            const std::vector<std::string>& elsewhere) {
  if (auto own = firstEngineDir(program); !own.empty()) return own;
  if (holdsArchiver(saved)) return saved;
  if (auto found = firstEngineDir(elsewhere); !found.empty()) return found;
  return saved;
}

void SevenZEngine::startup() {
  const std::string saved = settings.engineDir();
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const std::string exe = ownExecutablePath();
  const std::vector<std::string> all =
      engineCandidates(exe, ec ? std::string() : utf8Of(cwd), settings.runDir, searchPathDirs());
  const std::vector<std::string> program = programEngineCandidates(exe);
  const std::vector<std::string> elsewhere(all.begin() + static_cast<long>(program.size()),
                                           all.end());
  const std::string chosen = chooseEngineDir(saved, program, elsewhere);
  // Settings are written on the first start even when nothing is found, and again only when
  // the folder in use changes.
  if (chosen != saved || saved.empty()) settings.adoptEngineDir(chosen);
}

std::string SevenZEngine::locateEngineDir() const {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return firstEngineDir(engineCandidates(ownExecutablePath(), ec ? std::string() : utf8Of(cwd),
                                         settings.runDir, searchPathDirs()));
}

bool SevenZEngine::engineReady() const { return holdsArchiver(settings.engineDir()); }

}  // namespace tdr
