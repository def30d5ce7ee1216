#pragma once
// Channel data of a RAW file: scale factors, samples as stored or as physical
// values (with the correction for acquisition build 422p), and the amplitude
// sections of version 110 files.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/raw/layouts.h"
#include "formats/raw/raw_file.h"

namespace talvo::raw {

struct RawParams {
  std::uint16_t numberofchannels = 0;
  std::vector<double> scalefactors;  // of the first numberofchannels slots
};
std::optional<RawParams> rawparams(RawFile& fd, bool showdevs = false);

// Codes of rawread and rawreadvalues.
enum RawReadCode : int {
  kReadOk = 0,
  kReadNoSuchChannel = 1,
  kReadBadVersion = 2,
  kReadFailed = 3,
  kReadNoData = 4,
};

struct RawRuns {
  std::vector<Bytes> runs;  // one payload per block, in chain order
  int code = kReadOk;
  bool ok() const { return code == kReadOk; }
};
RawRuns rawread(RawFile& fd, unsigned channel);

// Every channel's runs in one call, each as rawread gives it, but with one
// walk budget for the whole file: a chain that reaches a block an earlier
// channel read fails with code 3 (no two chains of a sound file share a
// block), so the call stays linear in the file's size however many slots
// share one chain. `code` is 2 or 3 when the header or filler cannot be had,
// and `channels` is then empty.
struct RawAllRuns {
  std::vector<RawRuns> channels;  // one per channel, numberofchannels of them
  int code = kReadOk;
  bool ok() const { return code == kReadOk; }
};
RawAllRuns rawreadall(RawFile& fd);

// Where every channel's samples lie, without reading them: the blocks of
// each chain as (offset, payload length, time stamp), walked as rawreadall
// walks them, so a reader can take a channel's samples piece by piece with
// memory bounded by the number of blocks. Where rawreadall fails a chain
// that leads past the end of the file (a file cut short, or a block that
// claims more bytes than are left), the index keeps the chain's whole
// blocks before that point and says so (`cut`); a chain damaged in any
// other way fails as rawreadall's does.
struct RawBlock {
  std::uint32_t offset = 0;  // of the block header; the payload follows it
  std::uint32_t bytes = 0;   // payload length
  std::uint32_t timestamp = 0;
};
struct RawChannelIndex {
  std::vector<RawBlock> blocks;
  std::uint64_t bytes = 0;  // payload bytes of all blocks
  bool correct = false;     // the build-422p correction applies
  bool cut = false;         // the chain leads past the end of the file after these blocks
  int code = kReadOk;
  bool ok() const { return code == kReadOk; }
};
struct RawIndex {
  std::vector<RawChannelIndex> channels;  // one per channel, numberofchannels of them
  int code = kReadOk;
  bool ok() const { return code == kReadOk; }
};
RawIndex rawindexall(RawFile& fd);

// A channel's samples through its index, as rawread gives them (corrected
// where the correction applies), in pieces of the caller's size.
class RawSampleReader {
 public:
  RawSampleReader(RawFile& fd, const RawChannelIndex& index) : fd_(&fd), index_(&index) {}
  // Up to out.size() samples; fewer only at the end of the channel or when a
  // read fails (failed() tells).
  std::size_t take(std::span<std::int16_t> out);
  bool failed() const { return failed_; }

 private:
  RawFile* fd_;
  const RawChannelIndex* index_;
  std::size_t block_ = 0;
  std::uint32_t at_ = 0;  // bytes of the current block's payload taken
  bool failed_ = false;
};

struct RawValues {
  std::vector<double> values;
  int code = kReadOk;
  bool ok() const { return code == kReadOk; }
};
RawValues rawreadvalues(RawFile& fd, unsigned channel);

struct AmplSection {
  Bytes bytes;        // the stored values (fewer when the file ends early)
  std::size_t count;  // the number of values the section's length gives
};
std::optional<AmplSection> rawreadampl(RawFile& fd, unsigned channel, bool countonly = false, int prt = 0);
std::vector<double> rawreadamplvalues(RawFile& fd, unsigned channel, bool countonly = false, int prt = 0);

// Every 16-bit sample divided by 8, rounding toward minus infinity.
Bytes _fixup(ByteSpan inseg);

// The marker at the start of `filler` of files from acquisition build 422p.
inline constexpr std::string_view kBuild422pMarker = "PB=422p ";

}  // namespace talvo::raw
