#pragma once
// A job as a task: what it is made of, and the body that makes its plan, runs it and ends it one
// of the job's ways.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "base/json.h"
#include "engine/read/progress.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

class TaskRegistry;
class ZipTask;

// Fills a plan on the task's worker thread (so a slow disk never holds up the page's call), or
// says why the job can't run. The token ends any run the making needs; the task shows what the
// making waits for.
using PlanMaker =
    std::function<std::expected<void, std::string>(RunPlan& plan, ZipTask&, std::stop_token)>;
// The job's last step once the plan finished, given the last run's output and giving the result
// text; empty: the fixed text. It may take a while (moving an extraction into place), so it
// follows the task's cancel and pause.
using AfterRun = std::function<std::expected<std::string, std::string>(const RunOutput&, ZipTask&,
                                                                       std::stop_token)>;
// The job's last step when the archiver failed or was cancelled: keeps what can be kept, and
// gives the task's error text from the archiver's (a cancel's is "已取消").
using AfterFailure =
    std::function<std::string(const std::string&, const RunOutput&, ZipTask&, std::stop_token)>;
// The job's look at the plan's run before its end is judged: it may replace the run's output
// with that of another run it makes, or refuse the job after all.
using Reconsider =
    std::function<std::expected<void, std::string>(RunOutput&, ZipTask&, std::stop_token)>;

// What a job is: its task's kind and title, how its plan is made, and how it ends.
struct JobSpec {
  std::string kind;
  std::string title;
  PlanMaker make;
  std::string resultText;   // the result when there is no `after`
  std::string readArchive;  // the archive a failure is explained against ("": none)
  std::string usedArchive;  // the archive noted as used once the job is done ("": none)
  SizeSegment::Kind counted = SizeSegment::Kind::ArchiveSize;  // the size that is the total
  std::string output;  // what the task's output names from the start
  AfterRun after = {};
  AfterFailure afterFailure = {};
  Reconsider reconsider = {};
};

// Starts the job as a task of tasks: {"code": 0, "task_id"}.
ojson startJob(const SevenZEngine& engine, TaskRegistry& tasks, JobSpec shape);

}  // namespace tdr
