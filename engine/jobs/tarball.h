#pragma once
// Tarballs in one step: a tar inside a single compressed stream (gzip, bzip2, xz, zstd, lzma,
// ...) is listed, tested and extracted by the stream's decompression piped into the tar's
// reader, and folders go into a stream format as a tar piped into the stream's writer.
#include <expected>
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
struct StreamFormat;

// The short name of a single-stream type as a tarball's extension says it: gzip -> "gz",
// bzip2 -> "bz2", zstd -> "zst", others lower-cased ("xz", "lzma").
std::string streamShortName(std::string_view type);

// The first n bytes of the plan's last standard output; the run is stopped as soon as they are
// there (the token stops it too).
std::string firstOutputBytes(const SevenZEngine& engine, std::stop_token token, RunPlan& plan,
                             size_t n);

// Whether the archiver's type is a single compressed stream that can hold a tar.
bool isStreamType(std::string_view type);

// Whether a block holds a tar header: "ustar" at offset 257 of the first 512 bytes.
bool holdsTarHeader(std::string_view first512);

// What an archive is made of, as far as one-step reading goes.
struct ArchiveLayers {
  // The archiver's type of the outer stream ("gzip"); empty when the archive is read as it is.
  std::string outer;
  // The name of the tar inside (from the stream, or the archive's name without its extension).
  std::string innerName;
  // The outer listing's own records (the stream's header block), for a listing to show first.
  ojson outerRecords = ojson::array();
  // The stream's own program (brotli, lz4: stream_tools.h) when the archiver can't read it; its
  // path is program.
  const StreamFormat* byProgram = nullptr;
  std::string program;
  bool tarball() const { return !outer.empty(); }
  // The listing's type: "tar.gz", "tar.xz"; empty when not a tarball.
  std::string typeName() const;
};

// Looks at the archive (a quick listing of a file that looks like a compressed stream, and when
// that names no tar, the first 512 bytes of the stream) and says whether it is a tar inside a
// single stream. Anything else, including a probe that fails, is "read as it is". The token
// stops the probe.
ArchiveLayers findLayers(const SevenZEngine& engine, std::stop_token token,
                         const std::string& archive);

// The processes of a listing: the usual technical listing, or for a tarball the stream's
// decompression piped into the tar's listing (whose standard output then is the listing).
void planListing(const ArchiveLayers& layers, const std::string& archive,
                 const std::optional<std::string>& password, RunPlan& plan);
// The processes that test a tarball's both layers. Nothing is added when it isn't a tarball.
void planTarballTest(const ArchiveLayers& layers, const std::string& archive,
                     const std::optional<std::string>& password, RunPlan& plan);
// The processes that extract a tarball (or only req.Entries of it, a folder with its contents)
// into req.Dest, overwriting or skipping existing files as req.Overwrite says. Nothing is added
// when it isn't a tarball.
std::expected<void, std::string> planTarballExtract(const ArchiveLayers& layers,
                                                    const ExtractReq& req, RunPlan& plan);

// The processes that write one member of a tarball (its name as the tar's listing has it)
// into the folder `into`, under its folders there. Nothing is added when it isn't a tarball.
std::expected<void, std::string> planTarballExtractOne(const ArchiveLayers& layers,
                                                       const std::string& archive,
                                                       const std::string& password,
                                                       const std::string& raw,
                                                       const std::string& into, RunPlan& plan);

// The same for an extraction job whose names matter (chosen entries, or a named encoding): the
// tar is listed through the pipe first (the run follows token), the chosen entries are mapped to
// the tar's own names, each checked to be there ("归档中没有: ..."), and when the names need
// converting the tar goes into a staging folder that finishExtract moves into place. Without
// such names it is planTarballExtract.
struct ExtractJob;
std::expected<void, std::string> planTarballExtractJob(const SevenZEngine& engine,
                                                       const ArchiveLayers& layers, ExtractJob& job,
                                                       RunPlan& plan, std::stop_token token);

// Whether a compress request goes through a tar: a stream format (gzip, bzip2, xz, zst), no
// password, and a folder or more than one source. A single regular file goes into the stream
// as it is.
bool compressesThroughTar(const CompressReq& req);
// The processes that write the sources (as arguments: namesAsArgs or RunPlan::nameArguments) as
// a tar into the stream file `written`; the level, method, thread and volume switches go to the
// stream's writer.
void planTarballCompress(const CompressReq& req, const std::string& written,
                         const std::vector<std::string>& sources, RunPlan& plan);

}  // namespace tdr
