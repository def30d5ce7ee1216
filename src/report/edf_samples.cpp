/*
 * Reads EDF headers, hands out data records and computes SHA-256 digests. read_edf_header checks
 * the fixed header, then the signal headers, and works out where each channel's samples lie in a
 * record. for_each_record relies on those checked sizes to read batches of whole records, and can
 * feed the same bytes to a digest. digest_of hashes a file without looking at its structure.
 */
#include "report/edf_samples.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/text.h"
#include "platform/file_reader.h"

namespace talvo::report {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The whole field must be one integer once its padding is gone: "12  " gives 12, while "12.5", "12
// 3" and a blank field give nothing.
std::optional<long long> whole(std::string_view field) {
  const std::string_view t = trimmed(field);
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Copied into a string because strtod needs a terminating zero. The test v == v turns NaN away, as
// NaN never equals itself.
std::optional<double> real(std::string_view field) {
  const std::string t(trimmed(field));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !(v == v)) return std::nullopt;
  return v;
}

// Whole records read at once: about a megabyte, at least one record.
std::uint64_t batch_records(std::uint64_t record_bytes) {
  // Records of 3000 bytes are read 349 at a time; one of 2 MiB would give 0 and is raised to 1.
  // The inner max keeps a size of 0 from dividing by zero.
  return std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / std::max<std::uint64_t>(record_bytes, 1));
}

}  // namespace

// Physical units per digital step. A physical range of -100 to 100 over a digital range of -1000
// to 1000 gives 0.1; an empty digital range gives 1 instead of a division by zero.
double EdfChannel::gain() const {
  return digital_max == digital_min
             ? 1.0
             : (physical_max - physical_min) / static_cast<double>(digital_max - digital_min);
}

// Chosen so that digital_min maps to physical_min. In the example of gain() it is -100 + 0.1 *
// 1000 = 0, so a sample of 500 means 50.
double EdfChannel::bias() const { return physical_min - gain() * digital_min; }

std::optional<EdfHeader> read_edf_header(const std::filesystem::path& file, std::string& error) {
  auto f = platform::FileReader::open(file);
  if (!f) {
    error = "cannot open the file";
    return std::nullopt;
  }
  platform::Bytes head;
  if (f->read_at(0, 256, head) != platform::ReadStatus::ok) {
    error = "the header is short";
    return std::nullopt;
  }
  const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
  const auto records = whole(h.substr(236, 8));
  const auto seconds = real(h.substr(244, 8));
  const auto ns = whole(h.substr(252, 4));
  const auto header_bytes = whole(h.substr(184, 8));
  // The order matters: the fields are tested for presence before they are dereferenced. Two
  // signals require a header of exactly 256 * 3 = 768 bytes, and the limit of 4096 signals keeps
  // the read of their headers within 1 MiB.
  if (h.substr(0, 8) != "0       " || !records || !seconds || !ns || !header_bytes || *records < 0 ||
      *ns < 1 || *ns > 4096 || !(*seconds > 0) || *header_bytes != 256 * (*ns + 1) ||
      static_cast<std::uint64_t>(*header_bytes) > f->size()) {
    error = "the header cannot be read";
    return std::nullopt;
  }
  EdfHeader header;
  header.reserved = std::string(trimmed(h.substr(192, 44)));
  header.records = *records;
  header.record_seconds = *seconds;
  header.header_bytes = static_cast<std::uint64_t>(*header_bytes);
  const auto n = static_cast<std::size_t>(*ns);
  platform::Bytes sig;
  if (f->read_at(256, 256 * n, sig) != platform::ReadStatus::ok) {
    error = "the signal headers are short";
    return std::nullopt;
  }
  const std::string_view s(reinterpret_cast<const char*>(sig.data()), sig.size());
  // Signal headers are stored field by field, not signal by signal: all labels, then all of the
  // next field. With n = 3 the units begin at 96 * 3 = 288, so that of signal 1 is at 296, counted
  // from byte 256 of the file.
  const auto field = [&](std::size_t offset, std::size_t width, std::size_t k) {
    return s.substr(offset * n + width * k, width);
  };
  for (std::size_t k = 0; k < n; ++k) {
    EdfChannel c;
    c.label = std::string(trimmed(field(0, 16, k)));
    c.unit = std::string(trimmed(field(96, 8, k)));
    const auto pmin = real(field(104, 8, k)), pmax = real(field(112, 8, k));
    const auto dmin = whole(field(120, 8, k)), dmax = whole(field(128, 8, k));
    const auto samples = whole(field(216, 8, k));
    c.annotations = c.label == "EDF Annotations";
    // The digital limits must fit a 16-bit sample and must differ, which gain() needs for its
    // division. The cap on samples lets the count fit an int.
    if (!samples || *samples < 1 || *samples > (1 << 24) || !pmin || !pmax || !dmin || !dmax ||
        *dmin < -32768 || *dmax > 32767 || *dmin >= *dmax) {
      error = "the signal header of " + c.label + " cannot be read";
      return std::nullopt;
    }
    c.physical_min = *pmin;
    c.physical_max = *pmax;
    c.digital_min = static_cast<int>(*dmin);
    c.digital_max = static_cast<int>(*dmax);
    c.samples = static_cast<int>(*samples);
    // Taken before this channel's size is added: signals of 256 and 10 samples get offsets 0 and
    // 512, and the record becomes 532 bytes at two bytes a sample.
    c.offset = static_cast<std::size_t>(header.record_bytes);
    header.record_bytes += static_cast<std::uint64_t>(*samples) * 2;
    header.channels.push_back(std::move(c));
  }
  if (header.record_bytes > f->size() && header.records > 0) {
    error = "the file is shorter than its header says";
    return std::nullopt;
  }
  // Cannot wrap below zero, as the header was found to fit the file above.
  const std::uint64_t data = f->size() - header.header_bytes;
  // Dividing avoids the overflow that records * record_bytes could reach with a huge count. Bytes
  // left over after the last record are accepted.
  if (header.record_bytes > 0 && static_cast<std::uint64_t>(header.records) > data / header.record_bytes) {
    error = "the file is shorter than its header says";
    return std::nullopt;
  }
  return header;
}

namespace {

// Running digest and byte count. A failed step clears ok_ for good, so callers may add without
// checking and learn of it from finish(), which ends the digest and is called once.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void add(const platform::Bytes& bytes) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
    size_ += bytes.size();
  }
  std::optional<FileDigest> finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return std::nullopt;
    return FileDigest{size_, lower_hex(md, len)};
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
  std::uint64_t size_ = 0;
};

constexpr std::size_t kChunk = std::size_t{1} << 20;

// The bytes from `at` to the end of the file into `hash`; false when the
// file's size is not what was read.
bool hash_rest(const platform::FileReader& f, std::uint64_t at, Sha256& hash) {
  // A short or empty read marks the end. When the rest is an exact multiple of kChunk, one more,
  // empty read finds it.
  for (;;) {
    const platform::Bytes bytes = f.read_upto(at, kChunk);
    if (bytes.empty()) break;
    hash.add(bytes);
    at += bytes.size();
    if (bytes.size() < kChunk) break;
  }
  return at == f.size();
}

}  // namespace

// `header` must come from read_edf_header for this same file, as its sizes are used unchecked. The
// pointer given to `record` is valid only during that call, because the next batch reuses the
// buffer; `record` must not call this function on the same thread for the same reason.
bool for_each_record(const std::filesystem::path& file, const EdfHeader& header,
                     const std::function<void(const std::uint8_t*)>& record, std::string& error,
                     FileDigest* digest) {
  auto f = platform::FileReader::open(file);
  if (!f) {
    error = "cannot open the file";
    return false;
  }
  std::optional<Sha256> hash;
  // One buffer per thread for all its files: not made (and zeroed) anew each time.
  thread_local platform::Bytes chunk;
  if (digest) {
    hash.emplace();
    platform::Bytes head;
    if (f->read_at(0, static_cast<std::size_t>(header.header_bytes), head) != platform::ReadStatus::ok) {
      error = "the header cannot be read";
      return false;
    }
    hash->add(head);
  }
  const std::uint64_t batch = batch_records(header.record_bytes);
  const auto all = static_cast<std::uint64_t>(header.records);
  for (std::uint64_t first = 0; first < all; first += batch) {
    // The last batch may be smaller: 1000 records in batches of 349 come as 349, 349 and 302.
    const std::uint64_t count = std::min(batch, all - first);
    const std::uint64_t at = header.header_bytes + header.record_bytes * first;
    if (f->read_at(at, static_cast<std::size_t>(header.record_bytes * count), chunk) !=
        platform::ReadStatus::ok) {
      error = "the data records cannot be read";
      return false;
    }
    if (hash) hash->add(chunk);
    for (std::uint64_t r = 0; r < count; ++r) record(chunk.data() + header.record_bytes * r);
  }
  if (hash) {
    std::optional<FileDigest> d;
    // Goes on right after the last record, so header, records and trailing bytes are hashed once
    // each, in file order. By now every record has been handed out, so a caller must drop its
    // results when this returns false.
    if (!hash_rest(*f, header.header_bytes + header.record_bytes * all, *hash) || !(d = hash->finish())) {
      error = "the file changed while it was read";
      return false;
    }
    *digest = std::move(*d);
  }
  return true;
}

std::optional<FileDigest> digest_of(const std::filesystem::path& file) {
  auto f = platform::FileReader::open(file);
  if (!f) return std::nullopt;
  Sha256 hash;
  if (!hash_rest(*f, 0, hash)) return std::nullopt;
  return hash.finish();
}

}  // namespace talvo::report
