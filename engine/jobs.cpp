// The background jobs: compress, extract and test, each a task whose body runs the archiver.
#include "engine/jobs.h"

#include "engine/commands.h"
#include "engine/parsers.h"
#include "engine/seven_z_engine.h"

namespace tdr {
namespace {

// Everything a job needs once its request has been checked.
struct Job {
  std::vector<std::string> args;
  std::optional<std::string> password;  // fed on standard input, never an argument
  std::string resultText;
  std::string archive;  // the archive a job reads: its name tells a missing volume
};

}  // namespace

// The first segment that has text after its percentage gives the detail; bare percentages
// only move the progress. The reader is the only writer of the detail while the archiver runs.
void applyProgress(ZipTask& task, int percent, std::string_view segment) {
  task.setProgress(percent);
  if (!task.detail().empty()) return;
  if (auto d = segmentDetail(segment)) task.setDetail(std::move(*d));
}

namespace {

ojson startJob(const SevenZEngine& engine, TaskRegistry& tasks, std::string kind, std::string title,
               Job job) {
  std::string id =
      tasks.newTask(std::move(kind), std::move(title),
                    [&engine, job = std::move(job)](ZipTask& task, std::stop_token token) {
                      RunOutput r = engine.run7z(
                          token, job.args,
                          [&task](int percent, std::string_view segment) {
                            applyProgress(task, percent, segment);
                          },
                          job.password);
                      // A cancel that came after the archiver finished still ends the task as
                      // cancelled.
                      if (token.stop_requested()) {
                        task.fail("已取消");
                      } else if (!r.ok()) {
                        task.fail(cleanErr(r.err, r.error, job.archive));
                      } else {
                        task.setDetail("完成");
                        task.done(job.resultText);
                      }
                    });
  ojson o = ojson::object();
  o["code"] = 0;
  o["task_id"] = std::move(id);
  return o;
}

}  // namespace

ojson SevenZEngine::TdrCompress(const CompressReq& req) {
  if (req.Archive.empty() || req.Sources.empty())
    return failureResult("请选择归档路径与待压缩文件");
  return startJob(*this, tasks, "compress", "压缩: " + lastElement(req.Archive),
                  Job{compressArgs(req), passwordInput(req.Password), "压缩完成: " + req.Archive});
}

ojson SevenZEngine::TdrExtract(const ExtractReq& req) {
  if (req.Archive.empty() || req.Dest.empty()) return failureResult("请选择归档与解压目录");
  return startJob(
      *this, tasks, "extract", "解压: " + lastElement(req.Archive),
      Job{extractArgs(req), passwordInput(req.Password), "解压完成: " + req.Dest, req.Archive});
}

ojson SevenZEngine::TdrTestArchive(const std::string& archive, const std::string& password) {
  if (archive.empty()) return failureResult("请选择归档文件");
  return startJob(*this, tasks, "test", "测试: " + lastElement(archive),
                  Job{testArgs(archive), passwordInput(password), "测试通过: " + archive, archive});
}

}  // namespace tdr
