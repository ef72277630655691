#pragma once
// The part of a job that the output reader runs.
#include "engine/seven_z_engine.h"
#include "tasks/registry.h"

namespace tdr {

// Follows one archiver run for a task: percentages raise its progress, the item being worked on
// ("+ name", "- name", "T name") becomes its detail, and the first announced size of the
// counted kind becomes its total in bytes (speed and time left stay unknown without one).
// The run's process registers with the task's pause control.
RunWatch followRun(ZipTask& task, SizeSegment::Kind counted);

// A hidden name in the target's folder that nothing uses yet, ending in the target's own name
// so the archiver sees the extension it needs. A long name keeps only its extension.
std::expected<std::filesystem::path, std::string> temporaryTarget(
    const std::filesystem::path& target);

}  // namespace tdr
