/*
 * Reads a zip archive's structure from the back: the end record, then the central directory it
 * points to, then the local headers the directory points to. read_zip_layout drives this through
 * the caller's ReadAt, with read_bytes bounding each read and apply_zip64 widening 32-bit fields
 * that are full. Each stage uses only numbers the stage before has checked, so the order of the
 * checks matters. The first failure puts its message in `error` and ends the reading with no
 * layout.
 */
#include "study/zip_layout.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "platform/bytes.h"

namespace talvo::study {

namespace {

using platform::ByteReader;
using platform::Bytes;

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50,
                        kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
// Fixed parts only, before any name, extra field or comment. The zip64 end record must be exactly
// this size, since its locator is expected right behind it.
constexpr std::size_t kEndSize = 22, kLocator64Size = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
constexpr std::uint16_t kZip64Extra = 0x0001;
// A data descriptor follows an entry's data, so it would be bytes that the walk over the local
// entries does not count.
constexpr std::uint16_t kEncrypted = 1 << 0, kDataDescriptor = 1 << 3;

// Lets a check report and leave in one statement: the nullopt converts to whatever optional the
// caller returns. It holds a reference, so the string must outlive it.
struct Fail {
  std::string& error;
  std::nullopt_t operator()(std::string why) const {
    error = std::move(why);
    return std::nullopt;
  }
};

// `file_size` is simply the upper bound of the read; the local entries are read with the start of
// the central directory in its place.
std::optional<Bytes> read_bytes(const ReadAt& read, std::uint64_t at, std::uint64_t n,
                                std::uint64_t file_size) {
  // Subtracts instead of adding, because at + n can wrap. With at 10, n 2^64 - 5 and a bound of
  // 100 the sum would be 5 and pass, while n > 90 refuses it.
  if (at > file_size || n > file_size - at) return std::nullopt;
  Bytes b(static_cast<std::size_t>(n));
  if (n && !read(at, b)) return std::nullopt;
  return b;
}

// The zip64 values of a central entry's extra field, for those of its fields
// that hold 0xffffffff, in the order the format gives them.
bool apply_zip64(std::span<const std::uint8_t> extra, ZipEntryLayout& e, bool size64, bool comp64,
                 bool offset64) {
  ByteReader r(extra);
  while (r.remaining() >= 4) {
    const std::uint16_t id = r.u16(), len = r.u16();
    auto body = r.take(len);
    if (!r.ok()) return false;
    // take() has already moved past the body, so a field of another kind is skipped whole.
    if (id != kZip64Extra) continue;
    ByteReader z(body);
    // Only the full fields are present, with no gaps for the others: when size and offset are full
    // but the stored size is not, the first 8 bytes are the size and the next 8 the offset.
    if (size64) e.size = z.u64();
    if (comp64) e.comp_size = z.u64();
    if (offset64) e.local_offset = z.u64();
    return z.ok();
  }
  // Having no zip64 field is fine only when no value needed one.
  return !size64 && !comp64 && !offset64;
}

}  // namespace

std::optional<ZipLayout> read_zip_layout(const ReadAt& read, std::uint64_t file_size, std::string& error) {
  const Fail fail{error};
  // Also keeps the subtraction of kEndSize from the tail's size below from wrapping.
  if (file_size < kEndSize) return fail("not a zip archive (too short)");
  // The end record ends the file but for its comment: found from the end,
  // with a comment length that reaches exactly the last byte.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xffff);
  auto tail = read_bytes(read, file_size - tail_size, tail_size, file_size);
  if (!tail) return fail("cannot read the end of the archive");
  std::optional<std::size_t> end_at;
  // The decrement comes before the body: for a tail of 100 bytes i starts at 79 and the first
  // place tried is 78, the last where 22 bytes fit.
  for (std::size_t i = tail->size() - kEndSize + 1; i-- > 0;) {
    ByteReader r(*tail, i);
    if (r.u32() != kEndSig) continue;
    r.skip(16);
    // A signature that merely occurs inside the comment is passed over unless its length also
    // fits. In a tail of 100 bytes, a record at 70 needs a comment of 8.
    if (r.ok() && i + kEndSize + r.u16() == tail->size()) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return fail("not a zip archive (no end record that ends the file)");
  ZipLayout out;
  out.file_size = file_size;
  const std::uint64_t end_offset = file_size - tail_size + *end_at;
  ByteReader er(*tail, *end_at + 4);
  const std::uint16_t disk = er.u16(), cd_disk = er.u16();
  std::uint64_t on_disk = er.u16(), count = er.u16();
  std::uint64_t cd_size = er.u32(), cd_offset = er.u32();
  const std::uint16_t comment_len = er.u16();
  auto comment = er.take(comment_len);
  out.comment.assign(comment.begin(), comment.end());
  if (!er.ok()) return fail("the end record is cut");
  std::uint64_t cd_end = end_offset;  // where the central directory must end
  // One full field is enough to require the zip64 records, and then all four values are taken from
  // there.
  if (count == 0xffff || on_disk == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    // Keeps the subtractions below from wrapping.
    if (end_offset < kLocator64Size + kEnd64Size) return fail("the zip64 end record is missing");
    auto loc = read_bytes(read, end_offset - kLocator64Size, kLocator64Size, file_size);
    if (!loc) return fail("cannot read the zip64 locator");
    ByteReader lr(*loc);
    if (lr.u32() != kLocator64Sig) return fail("the zip64 locator is missing");
    lr.skip(4);
    const std::uint64_t end64 = lr.u64();
    // With the end record at 1000, the locator starts at 980 and the zip64 record must start at
    // 924.
    if (!lr.ok() || end64 != end_offset - kLocator64Size - kEnd64Size)
      return fail("the zip64 end record is not where the locator says");
    auto rec = read_bytes(read, end64, kEnd64Size, file_size);
    if (!rec) return fail("cannot read the zip64 end record");
    ByteReader zr(*rec);
    if (zr.u32() != kEnd64Sig) return fail("the zip64 end record is missing");
    zr.skip(8 + 2 + 2 + 4 + 4);
    on_disk = zr.u64();
    count = zr.u64();
    cd_size = zr.u64();
    cd_offset = zr.u64();
    if (!zr.ok()) return fail("the zip64 end record is cut");
    cd_end = end64;
  }
  if (disk != 0 || cd_disk != 0 || on_disk != count) return fail("an archive of several parts");
  // The first test keeps the subtraction from wrapping. Equality leaves no gap: a directory of 92
  // bytes that must end at 924 has to start at 832.
  if (cd_offset > cd_end || cd_end - cd_offset != cd_size)
    return fail("the central directory is not where the end record says");
  // Each central entry takes at least 46 bytes: a count that cannot fit is
  // a lie, found before anything is allocated for it.
  if (count > cd_size / kCentralSize) return fail("the end record counts more entries than fit");
  auto cd = read_bytes(read, cd_offset, cd_size, file_size);
  if (!cd) return fail("cannot read the central directory");
  ByteReader r(*cd);
  out.entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    ZipEntryLayout e;
    if (r.u32() != kCentralSig) return fail("central entry " + std::to_string(i + 1) + " is malformed");
    r.skip(4);
    const std::uint16_t flags = r.u16();
    e.method = r.u16();
    r.skip(8);
    e.comp_size = r.u32();
    e.size = r.u32();
    const std::uint16_t name_len = r.u16(), extra_len = r.u16(), note_len = r.u16();
    r.skip(8);
    e.local_offset = r.u32();
    auto name = r.take(name_len);
    auto extra = r.take(extra_len);
    r.skip(note_len);
    if (!r.ok()) return fail("central entry " + std::to_string(i + 1) + " is cut");
    e.name.assign(name.begin(), name.end());
    // Must come before the size checks below, which need the real sizes and not the 0xffffffff
    // markers.
    if (!apply_zip64(extra, e, e.size == 0xffffffff, e.comp_size == 0xffffffff, e.local_offset == 0xffffffff))
      return fail(e.name + ": its zip64 sizes are missing");
    if (flags & (kEncrypted | kDataDescriptor))
      return fail(e.name + ": written with flags the export never sets");
    if (e.method != 0 && e.method != 8)
      return fail(e.name + ": compressed by a method the export never uses");
    // Division rounded up without adding first, since a declared size near 2^64 would wrap. 2064
    // bytes need at least 2 stored bytes, 2065 need 3.
    const std::uint64_t least_stored = e.size / kMostInflation + (e.size % kMostInflation != 0 ? 1 : 0);
    if (e.method == 0 ? e.size != e.comp_size : least_stored > e.comp_size)
      return fail(e.name + ": declares " + std::to_string(e.size) + " bytes from " +
                  std::to_string(e.comp_size) + " stored, more than inflating can give");
    out.entries.push_back(std::move(e));
  }
  // Catches a count that is lower than the number of entries present.
  if (r.remaining() != 0) return fail("the central directory holds more than its entries");

  // Two entries of one name, in any letter case: a reader would take one of
  // them, and another reader the other.
  std::unordered_map<std::string, std::size_t> names;
  for (std::size_t i = 0; i < out.entries.size(); ++i)
    if (!names.try_emplace(ascii_lower(out.entries[i].name), i).second)
      return fail("two entries named " + out.entries[i].name);

  // Entries one after another from the first byte to the central directory,
  // each local header naming its entry.
  std::vector<std::size_t> order(out.entries.size());
  // Sorts indexes, not entries, so that out.entries stays in central directory order.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return out.entries[a].local_offset < out.entries[b].local_offset;
  });
  // The first byte not yet claimed. An entry at 0 with a 5-byte name, no extra field and 10 stored
  // bytes ends at 45, so the next must start at 45.
  std::uint64_t next = 0;
  for (std::size_t i : order) {
    ZipEntryLayout& e = out.entries[i];
    if (e.local_offset < next) return fail(e.name + ": its local entry lies inside another entry's");
    if (e.local_offset > next)
      return fail("bytes before " + e.name + " that no entry of the directory claims");
    auto local = read_bytes(read, e.local_offset, kLocalSize, cd_offset);
    if (!local) return fail(e.name + ": its local entry lies outside the entries");
    ByteReader lr(*local);
    const bool sig = lr.u32() == kLocalSig;
    // Passes over everything up to the name length at byte 26; the sizes used are the central
    // entry's.
    lr.skip(22);
    const std::uint16_t lname = lr.u16(), lextra = lr.u16();
    if (!sig || !lr.ok()) return fail(e.name + ": no local entry where the central entry says");
    auto local_name = read_bytes(read, e.local_offset + kLocalSize, lname, cd_offset);
    if (!local_name || std::string(local_name->begin(), local_name->end()) != e.name)
      return fail(e.name + ": its local entry names another entry");
    // Uses the local header's own extra length, which may differ from the central entry's.
    const std::uint64_t data = e.local_offset + kLocalSize + lname + lextra;
    if (data > cd_offset || e.comp_size > cd_offset - data)
      return fail(e.name + ": its data reaches into the central directory");
    e.end = data + e.comp_size;
    next = e.end;
  }
  // For an archive without entries this requires the directory to start at 0.
  if (next != cd_offset) return fail("bytes before the central directory that no entry claims");
  return out;
}

}  // namespace talvo::study
