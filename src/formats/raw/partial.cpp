#include "formats/raw/partial.h"

#include <algorithm>
#include <cstdint>

#include "formats/raw/file_update.h"
#include "formats/raw/header.h"
#include "formats/raw/layouts.h"

namespace talvo::raw {

namespace {

// 2 x `samples` / `divisor` bytes, rounded down to an even number. Any
// 0 <= start <= end of 64-bit samples comes in without overflow: counts past
// 2^40 samples are clamped first, which changes no result, since the bytes
// are only compared with a first block's payload (below 2^32 bytes).
std::uint64_t even_bytes(std::uint64_t samples, std::uint64_t divisor) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  return std::min(samples, kCap) * 2 / divisor / 2 * 2;
}

}  // namespace

int MakeRawPartial(std::string_view newpath, std::string_view oldpath,
                   std::optional<std::int64_t> start_sample, std::optional<std::int64_t> end_sample) {
  if (start_sample.has_value() != end_sample.has_value()) return kPartialBadRange;
  if (start_sample && (*start_sample < 0 || *end_sample < *start_sample)) return kPartialBadRange;

  auto fd = RawFile::open(oldpath);
  if (!fd) return kPartialCannotOpen;
  ReadStatus status{};
  auto hd = read_headr(*fd, &status);
  if (!hd) return status == ReadStatus::short_read ? kPartialShortHeader : kPartialCannotRead;
  if (hd->filetype != "RAWD") return kPartialNotRawd;
  if (!valid_format(hd->formatcode)) return kPartialBadVersion;

  platform::Bytes image;
  fd->seek(0);
  if (fd->read(static_cast<std::size_t>(fd->size()), image) != ReadStatus::ok) return kPartialCannotRead;
  fd->close();

  Headr out = *hd;
  out.clientcode = std::string(kDataPoolCode);
  out.clientname = std::string(oldpath.substr(oldpath.size() > 60 ? oldpath.size() - 60 : 0));
  platform::Bytes rec(out.bytes.begin(), out.bytes.end());
  platform::encode_field(rec, HEADR[H_clientcode], out.clientcode);
  platform::encode_field(rec, HEADR[H_clientname], out.clientname);
  std::copy(rec.begin(), rec.end(), image.begin());

  int code = kPartialOk;
  if (start_sample) {
    // end - start fits (0 <= start <= end), and so does one more as unsigned.
    const std::uint64_t range_samples = static_cast<std::uint64_t>(*end_sample - *start_sample) + 1;
    const auto start_samples = static_cast<std::uint64_t>(*start_sample);
    const std::uint64_t first = first_slot_offset(hd->formatcode);
    for (std::uint64_t k = 0; k < hd->numberofchannels; ++k) {
      const std::uint64_t slot_at = first + kChanfmtSize * k;
      if (slot_at + kChanfmtSize > image.size()) {
        code = kPartialShortBlock;
        break;
      }
      Chanfmt slot = *decode_chanfmt(platform::ByteSpan(image).subspan(slot_at, kChanfmtSize));
      if (slot.dboffset == 0) continue;
      if (slot.dboffset + std::uint64_t{kDbfmtSize} > image.size()) {
        code = kPartialShortBlock;
        continue;
      }
      Dbfmt block = *decode_dbfmt(platform::ByteSpan(image).subspan(slot.dboffset, kDbfmtSize));
      if (block.length == 0) {
        code = kPartialZeroBlock;
        continue;
      }
      // A divisor of 0 is taken as full rate.
      const std::uint64_t divisor = slot.subset ? slot.subset : 1;
      std::uint64_t length = even_bytes(range_samples, divisor);
      std::uint64_t start = even_bytes(start_samples, divisor);
      // The range comes from the first block only: the new block stays
      // inside the old one and inside the file, at an offset a slot can hold.
      const std::uint64_t block_end = std::min<std::uint64_t>(
          {slot.dboffset + std::uint64_t{block.length}, image.size(), std::uint64_t{UINT32_MAX}});
      const std::uint64_t payload_start = slot.dboffset + std::uint64_t{kDbfmtSize};
      const std::uint64_t payload = block_end > payload_start ? (block_end - payload_start) / 2 * 2 : 0;
      if (start > payload || length > payload - start) {
        start = std::min(start, payload);
        length = payload - start;
        code = kPartialRangeCut;
      }
      const std::uint64_t at = slot.dboffset + start;
      block.length = static_cast<std::uint32_t>(kDbfmtSize + length);
      const platform::Bytes hb = encode_dbfmt(block);
      std::copy(hb.begin(), hb.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
      // Only dboffset changes; the other slot bytes stay as they were.
      platform::encode_field(std::span<std::uint8_t>(image).subspan(slot_at, kChanfmtSize),
                             CHANFMT[C_dboffset], static_cast<std::int64_t>(at));
    }
  }
  if (!detail::write_whole_file(newpath, image)) return kPartialCannotWrite;
  return code;
}

}  // namespace talvo::raw
