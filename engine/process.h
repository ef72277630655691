#pragma once
// Platform facts and the process runner behind the engine driver.

namespace tdr {

// The archiver's file name on this platform.
const char* engineFileName();

}  // namespace tdr
