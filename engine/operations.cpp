// PLACEHOLDER until the probe, listing, hashing and jobs land.
#include "engine/seven_z_engine.h"

namespace tdr {
namespace {
// Gives the operations below one failure answer, code -1 with a message, the shape the engine's
// callers already read for errors. No operation looks at its arguments or starts a process, so
// repeated calls give equal answers.
ojson notBuilt() {
  ojson o = ojson::object();
  o["code"] = -1;
  o["msg"] = "引擎尚未接入";
  return o;
}
}  // namespace

ojson SevenZEngine::TdrCheckEngine() { return notBuilt(); }
ojson SevenZEngine::TdrListArchive(const std::string&, const std::string&) { return notBuilt(); }
ojson SevenZEngine::TdrHash(const std::vector<std::string>&) { return notBuilt(); }
ojson SevenZEngine::TdrCompress(const CompressReq&) { return notBuilt(); }
ojson SevenZEngine::TdrExtract(const ExtractReq&) { return notBuilt(); }
ojson SevenZEngine::TdrTestArchive(const std::string&, const std::string&) { return notBuilt(); }

}  // namespace tdr
