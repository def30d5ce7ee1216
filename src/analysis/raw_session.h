#pragma once
// What an export of a RAW recording takes from the file, read through the
// RAW readers: the header facts, the channels that can be read (where their
// samples lie, so that a writer reads them piece by piece as rawread gives
// them, the build-422p correction included), and the entries of the control
// blocks as timed texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/timed_texts.h"
#include "formats/raw/channels.h"
#include "formats/raw/layouts.h"
#include "platform/bytes.h"

namespace talvo::analysis {

// A place where a channel's block time stamps leave the pace that its
// blocks before set (see stamp_jumps in raw_session.cpp).
struct StampJump {
  std::size_t block = 0;           // the block after the jump, from 0
  std::size_t sample = 0;          // its first sample: the channel's samples before it
  std::uint32_t from = 0, to = 0;  // the stamps of the blocks either side
  // The clock ticks between the last sample before and the first after
  // that the stamps leave without samples, when they measure a gap of at
  // least one tick. Stamps that go back, advance less than the samples, or
  // whose pace is not known (they did not advance before) measure none.
  std::optional<std::int64_t> gap;
};

struct SessionChannel {
  unsigned slot = 0;  // the channel's place among the file's slots, from 0
  std::string label;  // its initial site, else "Ch<slot + 1>"
  std::uint8_t typecode = 0;
  std::uint8_t datatype = 0;
  unsigned subset = 1;
  double scalefactor = 0;
  // Where the samples lie (read them with raw::RawSampleReader).
  raw::RawChannelIndex index;
  std::size_t count = 0;  // samples in all blocks
  bool cut = false;       // the file ends inside its data: the blocks before are kept
  std::vector<StampJump> jumps;
  // Stamps that jump at more places than this are taken to carry no time:
  // `jumps` is empty then, and `stamps_ignored` set.
  static constexpr std::size_t kMostJumps = 1000;
  bool stamps_ignored = false;
};

struct RawSession {
  std::filesystem::path source;  // the file the samples are read from
  raw::Headr header;
  std::optional<raw::Hxtra> extra;  // versions 106, 108 and 110
  std::uint8_t device_type = 0;     // the first slot's typecode
  std::uint32_t device_id = 0;      // the first slot's ID
  std::vector<SessionChannel> channels;
  // The control entries worth an annotation, in control-chain order: the
  // time in clock ticks and the text as UTF-8.
  TimedTexts notes;
  std::vector<std::string> warnings;  // channels left out, control chain unreadable, ...
};

struct SessionRead {
  std::optional<RawSession> session;
  std::string error;  // why the file was refused
  bool cannot_open = false;
};

// Reads the recording at a host path. The file is refused when it cannot be
// opened, its main header cannot be read or its version is not accepted; a
// channel that cannot be read is left out with a warning.
SessionRead read_raw_session(const std::filesystem::path& path);

// The label of a channel: its initial site when the control blocks name one,
// else "Ch" and its number from 1; channels whose datatype is not 0 carry
// their datatype too ("Ch5 type 2").
std::string channel_label(unsigned slot, const std::string& site, std::uint8_t datatype);

}  // namespace talvo::analysis
