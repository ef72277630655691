#include "engine/jobs/job_run.h"

#include "engine/jobs/commands.h"
#include "engine/jobs/jobs.h"
#include "engine/read/failure_text.h"
#include "engine/read/zs_methods.h"
#include "tasks/registry.h"

namespace tdr {
namespace {

// The ZS method of an archive whose run failed for a method the archiver lacks: its listing
// names the coder by its id. Nothing for any other failure.
std::optional<std::string_view> zsMethodOf(const SevenZEngine& engine, std::stop_token token,
                                           const RunOutput& failed, const std::string& archive) {
  if (archive.empty() || explainFailure(failed.stderrText, failed.failure, archive).kind !=
                             FailureKind::UnsupportedMethod)
    return std::nullopt;
  RunPlan plan;
  plan.processes.push_back({listArgs(archive), std::nullopt});
  const RunOutput listed = engine.runPlan(token, plan, ProgressFn{}, std::string::npos);
  for (size_t at = listed.stdoutText.find("Method = "); at != std::string::npos;
       at = listed.stdoutText.find("Method = ", at + 1)) {
    const size_t from = at + 9;
    const std::string_view line =
        std::string_view(listed.stdoutText).substr(from, listed.stdoutText.find('\n', from) - from);
    if (auto zs = zsMethodIn(line)) return zs;
  }
  return std::nullopt;
}

// The task's body: the plan made, run, and ended one of the job's ways.
void runJob(const SevenZEngine& engine, const JobSpec& job, ZipTask& task, std::stop_token token) {
  task.setOutput(job.output);
  // Whatever way the body leaves, the plan's temporary files go with it.
  RunPlan plan;
  if (auto made = job.make(plan, task, token); !made) {
    task.fail(made.error());
    return;
  }
  RunOutput r = engine.runPlan(token, plan, followRun(task, job.counted));
  if (job.reconsider) {
    if (auto kept = job.reconsider(r, task, token); !kept) {
      task.fail(kept.error());
      return;
    }
  }
  // A cancel that came after the archiver finished still ends the task as cancelled, and nothing
  // takes its final name.
  if (token.stop_requested()) {
    task.fail(job.afterFailure ? job.afterFailure("已取消", r, task, token) : "已取消");
  } else if (!r.ok()) {
    std::string why = failureText(r.stderrText, r.failure, job.readArchive);
    if (auto zs = zsMethodOf(engine, token, r, job.readArchive)) why = zsMethodMessage(*zs);
    if (job.afterFailure) why = job.afterFailure(why, r, task, token);
    task.fail(why);
  } else if (auto finished = plan.finish(); !finished) {
    task.fail(finished.error());
  } else if (auto text = job.after ? job.after(r, task, token) : job.resultText; !text) {
    task.fail(text.error());
  } else {
    if (!job.usedArchive.empty()) engine.noteArchiveUsed(job.usedArchive);
    task.setDetail("完成");
    task.done(*text);
  }
}

}  // namespace

ojson startJob(const SevenZEngine& engine, TaskRegistry& tasks, JobSpec shape) {
  std::string kind = shape.kind;
  std::string title = shape.title;
  std::string id =
      tasks.newTask(std::move(kind), std::move(title),
                    [&engine, job = std::move(shape)](ZipTask& task, std::stop_token token) {
                      runJob(engine, job, task, token);
                    });
  ojson o = ojson::object();
  o["code"] = 0;
  o["task_id"] = std::move(id);
  return o;
}

}  // namespace tdr
