// The words for how a run of the archiver went.
#include "engine/run/run_texts.h"

#include <charconv>

namespace tdr {

// Turns the recorded end of a child run into one line of text: failureText sorts out runs that
// never got a process going or were cancelled and passes real ends to processEndText, which leaves
// non-zero exit codes to exitStatusText, and an empty result means no failure.
std::string exitStatusText(uint32_t code) {
  char digits[16];
  const bool hex = code > 65535;
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code, hex ? 16 : 10);
  (void)ec;  // a 32-bit number always fits
  return std::string(hex ? "exit status 0x" : "exit status ") + std::string(digits, end);
}

std::string processEndText(const ProcessEnd& end) {
  switch (end.kind) {
    case ProcessEnd::Kind::exited:
      return end.code == 0 ? std::string() : exitStatusText(end.code);
    case ProcessEnd::Kind::signalled:
      return "killed by signal " + std::to_string(end.code);
    case ProcessEnd::Kind::killed:
      return "killed";
    case ProcessEnd::Kind::waitFailed:
      return "等待引擎结束失败: " + end.waitError;
    // Leaves the switch for the return below it, which a kind not listed here would reach too.
    case ProcessEnd::Kind::abnormal:
      break;
  }
  return "ended abnormally";
}

std::string failureText(const ChildEnd& end) {
  switch (end.kind) {
    // Gives the same empty text as an exit with code 0, so emptiness alone doesn't prove that the
    // child ran.
    case ChildEnd::Kind::notRun:
      return {};
    case ChildEnd::Kind::ended:
      return processEndText(end.how);
    case ChildEnd::Kind::cancelled:
      return "已取消";
    case ChildEnd::Kind::noPipe:
      return end.why;
    case ChildEnd::Kind::noStart:
      break;
  }
  return "无法启动引擎 " + end.program + ": " + end.why;
}

std::string passwordLineEndText() { return "密码不能包含换行符"; }

std::string tooManyProcessesText() { return "暂不支持多于两个进程组成的任务"; }

std::string namedProcessFailure(std::string_view role, size_t place, const std::string& failure) {
  // With no role, place 2 and failure "killed" this gives "进程 2: killed"; a role replaces the
  // number altogether.
  return (role.empty() ? "进程 " + std::to_string(place) : std::string(role)) + ": " + failure;
}

std::string lostTailText(uint64_t unread, std::string_view role) {
  return "归档已损坏: 内容在结束前中断，其后还有 " + std::to_string(unread) + " 字节未能读取" +
         (role.empty() ? "" : " (" + std::string(role) + ")");
}

}  // namespace tdr
