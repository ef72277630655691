#pragma once
// The words for how a run of the archiver went: the process runner and the engine driver give
// facts, and their texts are made here, in one place.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run/process.h"

namespace tdr {

// The error text for an exit code other than 0: "exit status N", in lower-case hexadecimal
// with "0x" for codes above 65,535 (Windows status codes such as 0xc0000005).
std::string exitStatusText(uint32_t code);

// The text of a process end: empty for an exit with code 0, "killed by signal N", "killed" (a
// job ended from outside), "exit status N", a failed wait, "ended abnormally".
std::string processEndText(const ProcessEnd& end);

// The failure of a child run; empty when it has none.
std::string failureText(const ChildEnd& end);

// A password the archiver would read as two lines.
std::string passwordLineEndText();

// A plan of more processes than two.
std::string tooManyProcessesText();

// One process of a pipe that failed, named by its role (or its place, from 1, without one).
std::string namedProcessFailure(std::string_view role, size_t place, const std::string& failure);

// The reader of a pipe said yes but left bytes that aren't padding unread: members past that
// point were never seen.
std::string lostTailText(uint64_t unread, std::string_view role);

}  // namespace tdr
