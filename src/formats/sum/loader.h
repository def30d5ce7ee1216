#pragma once
// Reads a whole SUM file, or a SUM image inside a larger file, into a
// session record.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "formats/sum/source.h"
#include "formats/sum/sum_file.h"

namespace talvo::sum {

// Opens the file at a suite path and loads it from position 0.
std::optional<SumFile> get_sum_file(std::string_view filename, int details = 1, int prt = 0,
                                    std::ostream& out = std::cout);

// Loads from an open file. With `baseposition` 0 the loader closes `fd`
// before it returns, on every path; otherwise it never closes it and leaves
// its position wherever reading stopped. `details` 0 skips AVERAGE blocks;
// `prt` is the diagnostic level; `filename` is used in messages and kept.
std::optional<SumFile> get_sum_file_fd(std::FILE* fd, int details = 1, int prt = 0,
                                       std::string_view filename = "", std::uint64_t baseposition = 0,
                                       std::ostream& out = std::cout);

// The load itself, over any source. `entry_position` is where the file stood
// when it was handed over (named in header messages).
std::optional<SumFile> load_sum_image(const Source& src, int details = 1, int prt = 0,
                                      std::string_view filename = "", std::uint64_t baseposition = 0,
                                      std::uint64_t entry_position = 0, std::ostream& out = std::cout);

// The length estimate in minutes that the long-session correction uses:
// the whole file's size over 360 bytes per stream and minute.
std::int64_t length_estimate_minutes(std::uint64_t file_size, int streams);

// The size of an old-form block after the long-session correction (the
// 16-bit size wraps in long sessions); `minutes` is the length estimate.
std::int64_t corrected_block_size(std::int64_t bsize, int type, int version, std::int64_t minutes);

}  // namespace talvo::sum
