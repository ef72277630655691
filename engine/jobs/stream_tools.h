#pragma once
// The streams that the archiver doesn't write (zstd, brotli, lz4) and, for brotli and lz4,
// doesn't read: made and read by each format's own program, joined to the archiver's tar side
// by a pipe for a folder. Their outputs follow the rules of every other job: written under a
// temporary name beside the target, renamed only when whole.
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/jobs/requests.h"

namespace tdr {

class RunPlan;
class SevenZEngine;
class ZipTask;
struct ExtractJob;

// One stream program and the format it makes.
struct StreamFormat {
  std::string_view format;   // the page's value: "zst"
  std::string_view program;  // the program: "zstd"
  std::string_view type;     // the listing's type: "zstd"
  std::string_view ext;      // a stream's extension: ".zst"
  std::string_view tarExt;   // a tarball's short extension: ".tzst"
  int minLevel;
  int maxLevel;
  bool threads;  // takes a thread count
};

// The stream format of a page format ("zst", "br", "lz4"), or nothing.
const StreamFormat* streamFormatOf(std::string_view format);
// Every one of them, in the page's order.
const std::vector<StreamFormat>& streamFormats();
// What the choice needs where the program isn't found: "需要安装 zstd".
std::string streamProgramNeed(const StreamFormat& f);

// Adds to the engine's probe what the stream programs found here make: their formats join
// writable_formats, stream_programs names each program's path ("" when not found), level range
// and threads, and format_needs says for a format that neither the archiver nor a program
// writes what it needs ("需要安装 brotli").
void addStreamPrograms(const SevenZEngine& engine, ojson& probe);

// The program's arguments that write `source` (standard input when empty) into `out` at a level
// (0: the program's default) with threads (0: as many as there are cores).
std::vector<std::string> streamCompressArgs(const StreamFormat& f, int level, int threads,
                                            const std::string& source, const std::string& out);
// The arguments that decompress the archive into `out` (standard output when empty).
std::vector<std::string> streamDecompressArgs(const StreamFormat& f, const std::string& archive,
                                              const std::string& out = {});
// The arguments that test the archive.
std::vector<std::string> streamTestArgs(const StreamFormat& f, const std::string& archive);

// A failed compress job's words: a program killed from outside is named, and nothing was
// written under the target's name; any other failure keeps the job's words (why).
std::string streamFailureText(const StreamFormat& f, const std::string& why,
                              const std::string& failure);

// Why a compress request into a stream program's format can't go (its level out of range), or
// nothing.
std::optional<std::string> refuseStreamCompress(const StreamFormat& f, const CompressReq& req);

// The processes that write req's sources into `written` through the program at `program`: a
// single regular file straight, anything else as a tar from the archiver piped into it. The
// task's progress follows the program's reading of its file.
// The target's folder is made when it isn't there (as the archiver does).
std::expected<void, std::string> planStreamCompress(const StreamFormat& f,
                                                    const std::string& program,
                                                    const CompressReq& req,
                                                    const std::string& written,
                                                    const std::vector<std::string>& sources,
                                                    RunPlan& plan, ZipTask& task);

// An archive read through a stream program: brotli or lz4 by its extension (or lz4's magic
// number), not something else by its first bytes (a zip named ".br" is read as a zip).
struct ProgramStream {
  const StreamFormat* format = nullptr;
  std::string program;    // the program's path; empty: not found
  std::string innerName;  // what the stream holds: the archive's name without its extension
  bool tar = false;       // it holds a tar
};
// The stream, or nothing when the archive isn't one. A tar inside is seen by its first 512
// bytes, read through the program (the token stops it).
std::optional<ProgramStream> findProgramStream(const SevenZEngine& engine, std::stop_token token,
                                               const std::string& archive);

// Makes the task's progress follow how far the plan's processes have read `file` (where the
// system tells it), from now until the plan ends.
void followReading(RunPlan& plan, ZipTask& task, const std::string& file);

// The processes that write a stream holding one file into job.req.Dest, under the stream's own
// name: into a temporary name there, renamed when whole (an existing file is replaced, kept or
// the new one renamed as the request says).
std::expected<void, std::string> planProgramStreamExtract(const ProgramStream& s, ExtractJob& job,
                                                          RunPlan& plan, ZipTask& task);
// The process that tests such a stream; refused when its program isn't found.
std::expected<void, std::string> planProgramStreamTest(const ProgramStream& s,
                                                       const std::string& archive, RunPlan& plan);

// The same for a plan that has no process yet and an archive that is such a stream; anything
// else is left to the archiver.
std::expected<void, std::string> planStreamTest(const SevenZEngine& engine, std::stop_token token,
                                                const std::string& archive, RunPlan& plan);

// The technical listing of such a stream (as the archiver would print one: the stream's
// record, then its one item with its size, found by decompressing it), or the failure.
struct ProgramListing {
  std::string text;
  std::string stderrText;
  std::string failure;
};
ProgramListing listProgramStream(const SevenZEngine& engine, std::stop_token token,
                                 const ProgramStream& s, const std::string& archive);

}  // namespace tdr
