#pragma once
// The application bound as the programs bind it, plus two operations that only the test programs
// offer: "TestStartTask"(seconds) registers a task that runs until cancelled or until the given
// seconds have passed, so the shells' event path can be driven without an archiver;
// "TestWait"(seconds) is a call that takes that long, like a listing of a big archive.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app.h"
#include "shell/shell.h"

namespace tdr::test {

inline BoundObject testBound(App& app) {
  BoundObject b = bindApp(app);
  b.operations.push_back("TestStartTask");
  b.operations.push_back("TestWait");
  auto inner = b.call;
  b.call = [&app, inner](std::string_view name, std::string_view args) -> CallOutcome {
    if (name != "TestStartTask" && name != "TestWait") return inner(name, args);
    double seconds = 0;
    if (auto v = parseJson(args); v && v->is_array() && !v->empty() && (*v)[0].is_number()) {
      seconds = (*v)[0].get<double>();
    }
    if (name == "TestWait") {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      CallOutcome out;
      out.result = ojson::object();
      out.result["code"] = 0;
      return out;
    }
    std::string id =
        app.tasks.newTask("test", "测试任务", [seconds](ZipTask& task, std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
          if (!stop.stop_requested()) task.done("完成");
        });
    CallOutcome out;
    out.result = ojson::object();
    out.result["code"] = 0;
    out.result["task_id"] = id;
    return out;
  };
  return b;
}

}  // namespace tdr::test
