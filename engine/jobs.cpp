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
  // The size the percentages are of: the new data of a compress, the archive's own size for
  // extract and test.
  SizeSegment::Kind counted;
};

}  // namespace

RunWatch followRun(ZipTask& task, SizeSegment::Kind counted) {
  RunWatch w;
  w.progress = [&task](int percent, std::string_view) { task.setProgress(percent); };
  // The reader is the only writer of the detail while the archiver runs.
  w.item = [&task](const ItemSegment& item) { task.setDetail(std::string(item.name)); };
  // Only the first size counts: an update prints the old archive's size before the new data,
  // and an archive inside an archive prints its own after the outer one's. An update that keeps
  // old data counts it in its percentages in a way it doesn't announce, so it gets no total:
  // no numbers rather than wrong ones.
  w.size = [&task, counted, seen = false](const SizeSegment& size) mutable {
    if (seen) return;
    if (size.kind == SizeSegment::Kind::KeptData && counted == SizeSegment::Kind::NewData) {
      seen = true;
      return;
    }
    if (size.kind != counted) return;
    seen = true;
    task.setTotalBytes(size.bytes);
  };
  w.pause = &task.pauseControl();
  return w;
}

namespace {

ojson startJob(const SevenZEngine& engine, TaskRegistry& tasks, std::string kind, std::string title,
               Job job) {
  std::string id =
      tasks.newTask(std::move(kind), std::move(title),
                    [&engine, job = std::move(job)](ZipTask& task, std::stop_token token) {
                      RunOutput r = engine.run7zWatched(token, job.args,
                                                        followRun(task, job.counted), job.password);
                      // A cancel that came after the archiver finished still ends the task as
                      // cancelled.
                      if (token.stop_requested()) {
                        task.fail("已取消");
                      } else if (!r.ok()) {
                        task.fail(cleanErr(r.err, r.error));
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
                  Job{compressArgs(req), passwordInput(req.Password), "压缩完成: " + req.Archive,
                      SizeSegment::Kind::NewData});
}

ojson SevenZEngine::TdrExtract(const ExtractReq& req) {
  if (req.Archive.empty() || req.Dest.empty()) return failureResult("请选择归档与解压目录");
  return startJob(*this, tasks, "extract", "解压: " + lastElement(req.Archive),
                  Job{extractArgs(req), passwordInput(req.Password), "解压完成: " + req.Dest,
                      SizeSegment::Kind::ArchiveSize});
}

ojson SevenZEngine::TdrTestArchive(const std::string& archive, const std::string& password) {
  if (archive.empty()) return failureResult("请选择归档文件");
  return startJob(*this, tasks, "test", "测试: " + lastElement(archive),
                  Job{testArgs(archive), passwordInput(password), "测试通过: " + archive,
                      SizeSegment::Kind::ArchiveSize});
}

}  // namespace tdr
