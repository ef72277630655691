// The engine probe: which engine is configured and what it offers.
#include "engine/commands.h"
#include "engine/parsers.h"
#include "engine/seven_z_engine.h"

namespace tdr {

ojson SevenZEngine::TdrCheckEngine() {
  auto fail = [](std::string msg) {
    ojson o = ojson::object();
    o["code"] = -1;
    o["msg"] = std::move(msg);
    return o;
  };
  auto exe = sevenZExe();
  if (!exe) return fail(exe.error());
  RunOutput r = run7z(std::stop_token{}, probeArgs());
  if (!r.ok()) return fail("引擎执行失败: " + r.error);
  return probeResult(*exe, r.out);
}

}  // namespace tdr
