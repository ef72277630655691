// PLACEHOLDER until the process runner lands.
#include "app/app.h"
#include "engine/seven_z_engine.h"

namespace tdr {

void SevenZEngine::startup() {}
std::string SevenZEngine::locateEngineDir() const { return {}; }
std::expected<std::string, std::string> SevenZEngine::sevenZExe() const {
  return std::unexpected(std::string("未找到 7z 引擎，请在设置中指定 engine 目录（含 7zz）"));
}
RunOutput SevenZEngine::run7z(std::stop_token, const std::vector<std::string>&, const ProgressFn&,
                              const std::optional<std::string>&) const {
  // The third field is the error text; since it is not empty, ok() is false for each call, and
  // both output texts stay empty. No argument is read.
  return RunOutput{"", "", "not built"};
}

}  // namespace tdr
