#pragma once
// The part of a job that the output reader runs.
#include <string_view>

#include "tasks/registry.h"

namespace tdr {

// Progress callback of a job: raises the task's percentage, and gives the task its detail from
// the first segment that has text after its percentage.
void applyProgress(ZipTask& task, int percent, std::string_view segment);

}  // namespace tdr
