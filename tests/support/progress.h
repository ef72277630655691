#pragma once
// A test's own account of what it is doing, for the watchdog of the test programs' main: when a
// test runs past its bound, the lines each thread noted last are printed before the program
// ends, so that a hang is found from the log alone.
#include <string>

namespace tdr::test {

// Notes line for the calling thread, with the time since the test began. Cheap enough for a
// loop; only the last lines are kept.
void progress(std::string line);

}  // namespace tdr::test
