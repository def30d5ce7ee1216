// The readers go through 64 KB read windows. A file of several windows, with
// blocks, control entries and amplitude sections of odd sizes (so headers and
// payloads straddle the window edges wherever a window starts) and payloads
// larger than a window, reads back exactly what was put into it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "formats/raw/channels.h"
#include "formats/raw/control.h"
#include "formats/raw/header.h"
#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::RawFilePlan;

constexpr std::size_t kBigBlock = 40000;  // samples: 80,000 bytes, more than a window

std::vector<std::int16_t> samples_of(unsigned channel, std::size_t first, std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(static_cast<std::int32_t>((channel * 7777 + (first + i) * 31) % 65536) -
                                     32768);
  return v;
}

// A file of n bytes that differ from their neighbours, in no short cycle.
samples::RawImage varied_bytes(std::size_t n) {
  samples::RawImage img;
  img.bytes.resize(n);
  for (std::size_t i = 0; i < n; ++i) img.bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return img;
}

struct Recording {
  RawFilePlan spec;
  std::vector<std::vector<std::vector<std::int16_t>>> blocks;  // per channel, per block
  std::vector<std::vector<std::int16_t>> amplitude;            // per channel
  std::vector<Event> events;
  std::size_t entries = 0;
};

TEST_F(RawFiles, ReadsMatchTheBytesAcrossWindowEdges) {
  // 200 KB of varied bytes; reads of every size class (within a window, the
  // largest windowed read, larger ones read directly, more than a window) at
  // places around window edges, forward in odd steps and backwards.
  const samples::RawImage img = varied_bytes(200 * 1024);
  auto fd = open(put("bytes.raw", img));
  auto expect_read = [&](std::uint64_t at, std::size_t n) {
    fd.seek(at);
    Bytes got;
    const ReadStatus s = fd.read(n, got);
    const bool fits = at + n <= img.bytes.size();
    ASSERT_EQ(s, fits ? ReadStatus::ok : ReadStatus::short_read) << at << " " << n;
    if (fits) {
      ASSERT_TRUE(std::equal(got.begin(), got.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(at)))
          << at << " " << n;
      EXPECT_EQ(fd.tell(), at + n);
    }
  };
  constexpr std::uint64_t kW = 64 * 1024;
  for (std::uint64_t at : {std::uint64_t{0}, kW - 7, kW, kW + 1, 2 * kW - 14, 3 * kW - 1, kW * 200 / 64 - 14})
    for (std::size_t n : {1, 14, 16 * 1024, 16 * 1024 + 1, 64 * 1024, 70000}) expect_read(at, n);
  for (std::uint64_t at = 5; at + 14 < img.bytes.size(); at += 997) expect_read(at, 14 + at % 300);
  for (std::uint64_t at = img.bytes.size() - 14; at > 1000; at -= 1009) expect_read(at, 14);
}

TEST_F(RawFiles, StreamedReadsOfReadersSideBySideMatchTheBytes) {
  // 3.5 MB (more than the two 1 MB windows together): readers that take
  // pieces of odd sizes in turn, some far apart (each refill moves a window
  // the others may still need), one going backwards, and pieces up to the
  // end of the file and past it.
  const samples::RawImage img = varied_bytes(3584 * 1024);
  auto fd = open(put("streamed.raw", img));
  std::vector<std::uint64_t> at = {0, 16 * 1024, 700 * 1024, 1024 * 1024 - 3, 2500 * 1024};
  std::uint64_t back = img.bytes.size() - 100;
  Bytes got;
  for (int round = 0; round < 3000; ++round) {
    for (std::size_t k = 0; k < at.size(); ++k) {
      const std::size_t n = 1 + (round * 37 + k * 101) % 5000;
      if (at[k] + n > img.bytes.size()) continue;
      got.resize(n);
      fd.seek(at[k]);
      ASSERT_EQ(fd.read_streamed(got), ReadStatus::ok) << at[k];
      ASSERT_TRUE(std::equal(got.begin(), got.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(at[k])))
          << k << " at " << at[k];
      at[k] += n;
    }
    if (back > 1000) {
      back -= 997;
      got.resize(14);
      fd.seek(back);
      ASSERT_EQ(fd.read_streamed(got), ReadStatus::ok);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(back)));
    }
  }
  got.resize(10);
  fd.seek(img.bytes.size() - 10);
  EXPECT_EQ(fd.read_streamed(got), ReadStatus::ok);
  fd.seek(img.bytes.size() - 9);
  EXPECT_EQ(fd.read_streamed(got), ReadStatus::short_read);
  EXPECT_EQ(fd.tell(), img.bytes.size());
}

Recording recording() {
  Recording r;
  RawFilePlan& s = r.spec;
  s.version = 110;
  s.subset = 2;
  s.interleave = true;
  s.channels.resize(3);
  r.blocks.resize(3);
  for (unsigned c = 0; c < 3; ++c) {
    s.channels[c].scalefactor = 0.25 * (c + 1);
    std::size_t at = 0;
    for (std::size_t b = 0; b < 30; ++b) {
      std::size_t n = (b * 7919 + c * 131) % 4000 + 1;
      if (c != 1 && b == 3 + c) n = kBigBlock;
      r.blocks[c].push_back(samples_of(c, at, n));
      s.channels[c].blocks.push_back(samples::sample_block(r.blocks[c].back()));
      at += n;
    }
  }
  // About 1,500 control blocks (some 90 KB) of events with texts of every
  // length, DC values and bare events.
  for (std::uint32_t j = 0; j < 1500; ++j) {
    samples::RawControlBlockPlan cb;
    if (j == 0)
      for (unsigned k = 0; k < 4; ++k)
        cb.entries.push_back(samples::site_entry(k, 0, concat("S", std::to_string(k))));
    const unsigned kind = j % 2 ? kEventUserm : kEventSet;
    const std::string text = concat("ev", std::string(j % 23, 'x'), std::to_string(j));
    cb.entries.push_back(samples::event_entry(kind, j, text));
    r.events.push_back(Event{kind, j, text});
    if (j % 5 == 0) {
      cb.entries.push_back(samples::dc_entry(1, j, j * 0.5));
      r.events.push_back(Event{kActDcValue, j, DcValue{1, j * 0.5}});
    }
    if (j % 7 == 0) {
      cb.entries.push_back(samples::event_entry(17, j));
      r.events.push_back(Event{17, j, {}});
    }
    r.entries += cb.entries.size();
    s.control.push_back(std::move(cb));
  }
  r.amplitude = {samples_of(0, 0, 11), samples_of(1, 0, kBigBlock), samples_of(2, 0, 5)};
  for (const auto& a : r.amplitude) s.amplitude.push_back(samples::sample_block(a));
  return r;
}

TEST_F(RawFiles, ReadWindowsReturnWhatTheFileHolds) {
  const Recording r = recording();
  const auto img = samples::build_raw(r.spec);
  ASSERT_GT(img.bytes.size(), 5u * 64 * 1024);
  auto fd = open(put("big.raw", img));

  std::size_t longest = 0;
  for (unsigned c = 0; c < 3; ++c) {
    RawRuns runs = rawread(fd, c);
    ASSERT_TRUE(runs.ok()) << c;
    ASSERT_EQ(runs.runs.size(), r.blocks[c].size()) << c;
    std::vector<double> want;
    for (std::size_t b = 0; b < runs.runs.size(); ++b) {
      EXPECT_EQ(runs.runs[b], samples::le16(r.blocks[c][b])) << c << " block " << b;
      for (auto v : r.blocks[c][b]) want.push_back(v * r.spec.channels[c].scalefactor);
    }
    EXPECT_EQ(rawreadvalues(fd, c).values, want) << c;
    longest = std::max(longest, want.size());
  }

  const std::int64_t seconds = static_cast<std::int64_t>((longest + 255) / 256);
  EXPECT_EQ(rawdate("c:/raw/big.raw"), "2014-06-15 12:00" + length_text(seconds));

  InfoResult info = rawinfo("c:/raw/big.raw");
  ASSERT_TRUE(info.summary);
  std::size_t first = 0;
  for (const auto& b : r.blocks[0]) first += b.size();
  EXPECT_EQ(info.summary->length, static_cast<std::int64_t>(first));
  EXPECT_EQ(info.summary->events.events, r.events);
  EXPECT_EQ(info.summary->events.sites, (InitialSites{4, {"S0", "S1", "S2", "S3"}}));

  CbListing cb = rawcb("c:/raw/big.raw");
  EXPECT_EQ(cb.code, 0);
  EXPECT_EQ(cb.entries.size(), r.entries);

  for (unsigned k = 0; k < 3; ++k) {
    std::vector<double> want;
    for (auto v : r.amplitude[k]) want.push_back(v * 0.01);
    EXPECT_EQ(rawreadamplvalues(fd, k), want) << k;
  }
}

}  // namespace
}  // namespace talvo::raw::testing
