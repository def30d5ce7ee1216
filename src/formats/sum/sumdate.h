#pragma once
// The session's start and length as the session listing shows them.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "formats/sum/source.h"
#include "platform/bytes.h"

namespace talvo::sum {

// "2005-03-14 10:23 {25:05}" for the SUM file at a suite path: the start
// followed by the length text of _sumlength(); nothing when the file cannot be
// opened or its header is not valid. `prt` other than 0 writes the reason.
std::optional<std::string> sumdate(std::string_view pathname, int prt = 0, std::ostream& out = std::cout);

// The same from a source already open (the image starts at offset 0).
std::optional<std::string> sumdate_from_source(const Source& src, int prt = 0, std::ostream& out = std::cout);

// "2005-03-14 10:23" from a whole file image held in memory; nothing when
// its header is not valid.
std::optional<std::string> sumdatefromstring(platform::ByteSpan data, int prt = 0,
                                             std::ostream& out = std::cout);
std::optional<std::string> sumdatefromstring(std::string_view data, int prt = 0,
                                             std::ostream& out = std::cout);

// The length scan: counts the seconds of DATA in the block chain that starts
// at `position` (just after the 292-byte header). `fmt` is the header's
// version, `streams` its stream count. Returns " {mm:ss}", or "{err1}" /
// "{err2}" for a damaged chain and "{err3}" for a stream count below 1.
std::string _sumlength(const Source& fd, std::uint64_t position, int fmt, int streams);

}  // namespace talvo::sum
