#pragma once
// An extraction that doesn't wait for its listing. Reading a large archive's listing takes
// about as long as writing its first few thousand files, and for most extractions (the whole
// archive, names read automatically, no password to try) it changes nothing the archiver is
// asked to do. Such a job starts the archiver at once, into its staging folder where nothing
// the user has can be touched, and lists the archive beside it. When the run ends the listing
// decides as it would have before: a refusal ends the job, and a run that wrote what the
// listing holds back (encrypted files, the archive's own name) is made again without them.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/jobs/extract_plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

class RunPlan;

// One listing of an archive on a thread of its own, stopped only when it is dropped. A cancel of
// the job doesn't stop it: what the run extracted whole before the cancel is kept, under the
// names the listing decides, and a listing ends long before the run it describes.
class ListingBeside {
 public:
  ListingBeside(const SevenZEngine& engine, std::string archive);
  ListingBeside(const ListingBeside&) = delete;
  ListingBeside& operator=(const ListingBeside&) = delete;
  // Waits for the listing; its output.
  RunOutput take();

 private:
  RunOutput out_;
  std::jthread thread_;
};

// Whether a request's run may start before its listing is read.
bool runsBesideListing(const ExtractReq& req, const std::optional<std::string>& password);

// Adds the archiver's run of the whole archive into a staging folder to plan and starts the
// listing beside it.
std::expected<void, std::string> planExtractBesideListing(const SevenZEngine& engine,
                                                          ExtractJob& job, RunPlan& plan);

// Once the run ended: what its listing decides. false: the run stands; true: it wrote members
// that are held back, and `again` holds the run to make instead, into the emptied staging
// folder; an error: the job is refused, and what it made is gone.
std::expected<bool, std::string> settleBesideListing(const SevenZEngine& engine, ExtractJob& job,
                                                     RunPlan& again, std::stop_token token);

}  // namespace tdr
