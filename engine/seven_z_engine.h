#pragma once
// The engine driver: every contact with the archiver.
#include <string>
#include <vector>

#include "app/json.h"
#include "app/requests.h"

namespace tdr {

class App;

class SevenZEngine {
 public:
  explicit SevenZEngine(App& app) : app(app) {}

  // Start-up step: fills an empty engine directory with the first one found and saves it.
  void startup();

  ojson TdrCheckEngine();
  ojson TdrListArchive(const std::string& archive, const std::string& password);
  ojson TdrHash(const std::vector<std::string>& files);
  ojson TdrCompress(const CompressReq& req);
  ojson TdrExtract(const ExtractReq& req);
  ojson TdrTestArchive(const std::string& archive, const std::string& password);

 private:
  App& app;  // not owned
};

}  // namespace tdr
