/*
 * Builds the start and length text of a session without loading its records. The path version
 * opens the file and hands it to the source version, which checks the header, formats the start
 * and then walks the block headers to count seconds. The in-memory version stops after the start
 * text. Failures give nothing, with the reason written when `prt` is not 0; a damaged block chain
 * still gives a start, followed by an error mark.
 */
#include "formats/sum/sumdate.h"

#include "formats/raw/header.h"
#include "formats/sum/date_forms.h"
#include "formats/sum/diag.h"
#include "formats/sum/header.h"

namespace talvo::sum {

namespace {
using platform::ReadStatus;

// The header checks of both date readers; the start text or nothing.
std::optional<std::string> start_text(platform::ByteSpan head, const Diag& diag, SumHeader* out_header) {
  switch (check_header(head)) {
    case HeaderError::short_header:
      diag.line(1, "Error unpacking header");
      return std::nullopt;
    case HeaderError::bad_magic:
      diag.line(1, "Not a SUM file");
      return std::nullopt;
    case HeaderError::bad_version:
      diag.line(1, "incorrect format", decode_header(head)->version);
      return std::nullopt;
    case HeaderError::io_error:
    case HeaderError::none:
      break;
  }
  // Dereferenced without a test because check_header() has already accepted these bytes.
  const SumHeader h = *decode_header(head);
  const auto forms = date_forms(h.datecode, h.timecode);
  if (!forms) {
    diag.line(1, "Date out of range", h.datecode, h.timecode);
    return std::nullopt;
  }
  if (out_header) *out_header = h;
  return forms->date_time;
}
}  // namespace

// Only block headers are read; payloads are stepped over by size. A failed read or the end of the
// source ends the scan with the count so far, and so does a block size of 0.
std::string _sumlength(const Source& fd, std::uint64_t position, int fmt, int streams) {
  if (streams <= 0) return "{err3}";
  platform::Bytes buf;
  if (fmt >= kExtraHeaderVersion) {
    if (fd.read(position, kExtraHeaderSize, buf) == ReadStatus::io_error) return "{err1}";
    position += kExtraHeaderSize;
  }
  const std::size_t head = block_header_size(fmt);
  std::int64_t count = 0;
  for (;;) {
    const ReadStatus s = fd.read(position, head, buf);
    if (s == ReadStatus::io_error || buf.empty()) break;
    // Some bytes came but not a whole header, so the chain is cut in the middle of one.
    if (buf.size() < head) return "{err2}";
    const BlockHeader b = *decode_block_header(buf, fmt);
    if (b.bsize == 0) break;
    // A size that does not even cover its own header cannot be stepped over.
    if (b.bsize < head) return "{err2}";
    position += b.bsize;
    // Type 0 is DATA. The payload holds 16-bit values, one per stream for each second: 240 payload
    // bytes with 4 streams are 240 / 2 / 4 = 30 seconds. The check above keeps the unsigned
    // subtraction from wrapping.
    if (b.fmt == 0) count += static_cast<std::int64_t>((b.bsize - head) / 2 / static_cast<unsigned>(streams));
  }
  if (count != 0) count += 2;
  return raw::length_text(count);
}

std::optional<std::string> sumdate_from_source(const Source& src, int prt, std::ostream& out) {
  const Diag diag(prt != 0 ? 1 : 0, out);  // any level but 0 writes the reason
  platform::Bytes head;
  // A short read is let through, since start_text() reports it as a header that cannot be
  // unpacked.
  if (src.read(0, kHeaderSize, head) == ReadStatus::io_error) {
    diag.line(1, "Error reading file header");
    return std::nullopt;
  }
  SumHeader h;
  auto start = start_text(head, diag, &h);
  if (!start) return std::nullopt;
  return *start + _sumlength(src, kHeaderSize, h.version, h.streams);
}

std::optional<std::string> sumdate(std::string_view pathname, int prt, std::ostream& out) {
  auto file = platform::FileReader::open_suite(pathname);
  if (!file) {
    Diag(prt != 0 ? 1 : 0, out).line(1, "unable to open", pathname);
    return std::nullopt;
  }
  // FileSource keeps a reference to the reader, so `file` has to outlive this call.
  return sumdate_from_source(FileSource(*file), prt, out);
}

std::optional<std::string> sumdatefromstring(platform::ByteSpan data, int prt, std::ostream& out) {
  return start_text(data, Diag(prt != 0 ? 1 : 0, out), nullptr);
}

std::optional<std::string> sumdatefromstring(std::string_view data, int prt, std::ostream& out) {
  return sumdatefromstring(platform::as_bytes(data), prt, out);
}

}  // namespace talvo::sum
