#pragma once
// The application bound as the programs bind it, plus operations that only the test programs
// offer: "TestStartTask"(seconds) registers a task that runs until cancelled or until the given
// seconds have passed, so the shells' event path can be driven without an archiver;
// "TestWait"(seconds) is a call that takes that long, like a listing of a big archive;
// "TestLongTask"() starts the task that the environment variable TDR_TEST_LONG_TASK names, for
// the window tests that close the window while it runs: "engine" runs the configured archiver
// with the argument "slow" (the fake engine's minute of output) until cancelled, anything else
// starts nothing.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "shell/shell.h"

namespace tdr::test {

inline BoundObject testBound(App& app) {
  BoundObject b = bindApp(app);
  b.operations.push_back("TestStartTask");
  b.operations.push_back("TestWait");
  b.operations.push_back("TestLongTask");
  auto inner = b.call;
  b.call = [&app, inner](std::string_view name, std::string_view args) -> CallOutcome {
    if (name != "TestStartTask" && name != "TestWait" && name != "TestLongTask")
      return inner(name, args);
    CallOutcome out;
    out.result = ojson::object();
    out.result["code"] = 0;
    if (name == "TestLongTask") {
      const char* kind = std::getenv("TDR_TEST_LONG_TASK");
      if (!kind || std::string_view(kind) != "engine") return out;
      out.result["task_id"] =
          app.tasks.newTask("test", "测试任务", [&app](ZipTask& task, std::stop_token stop) {
            RunOutput r = app.engine.run7z(stop, {"slow"});
            if (stop.stop_requested()) {
              task.fail("已取消");
            } else if (!r.ok()) {
              task.fail(r.failure);
            } else {
              task.done("完成");
            }
          });
      return out;
    }
    double seconds = 0;
    if (auto v = parseJson(args); v && v->is_array() && !v->empty() && (*v)[0].is_number()) {
      seconds = (*v)[0].get<double>();
    }
    if (name == "TestWait") {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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
    out.result["task_id"] = id;
    return out;
  };
  return b;
}

}  // namespace tdr::test
