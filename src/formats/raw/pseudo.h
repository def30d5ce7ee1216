#pragma once
// Synthetic ("pseudo") RAW files written from sample arrays.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace talvo::raw {

inline constexpr double DUMMYSCALEFACTOR = 0.06904;

// The client a pseudo file is written for.
struct UserRecord {
  std::string clientcode = "demo";
  std::string clientname = "demo";
  std::uint32_t birthdate = 733184;  // 2008-05-22
  std::string sex = "M";
  std::uint32_t further1 = 782336;  // kept for callers; not written
  std::uint32_t further2 = 720;
};

inline const std::vector<std::string> kDefaultSites = {"C3-A1", "C4-A2", "P3-A1", "P4-A2"};

enum PseudoCode : int {
  kPseudoOk = 0,
  kPseudoCannotCreate = 1,
  kPseudoBadData = 2,  // no channel, too many channels, or values that cannot be stored
};

// Writes a pseudo file. Without scale factors the values are physical and
// are divided by DUMMYSCALEFACTOR; with them they are sample steps stored as
// given (whole numbers within 16 bits). An odd channel count is evened by
// repeating the last channel, and the caller's list grows by that channel
// when the file is written (code 0). Nothing is written on a failure code,
// and the list is left as it was.
int create_pseudo_file(std::string_view fname, std::uint16_t rate, std::vector<std::vector<double>>& data,
                       std::string_view comment = {}, const std::vector<std::string>& sites = kDefaultSites,
                       const std::optional<std::vector<double>>& sf = std::nullopt,
                       const UserRecord& user = {});
// The same for a list the caller cannot see grow (a constant or a temporary):
// the file is written alike, without copying the samples.
int create_pseudo_file(std::string_view fname, std::uint16_t rate,
                       const std::vector<std::vector<double>>& data, std::string_view comment = {},
                       const std::vector<std::string>& sites = kDefaultSites,
                       const std::optional<std::vector<double>>& sf = std::nullopt,
                       const UserRecord& user = {});

// One channel's data block (header and samples): each value divided by `sf`
// (cut toward zero, clipped to 16 bits), or stored unchanged when `sf` is
// absent; nothing when an unchanged value is not a whole 16-bit number.
std::optional<platform::Bytes> _reformat(std::optional<double> sf, const std::vector<double>& dta);

// The control block of a pseudo file.
platform::Bytes _makecb(std::string_view comment, const std::vector<std::string>& sites);

// Test signals in physical units: per channel a sine (frequency and
// amplitude differing by channel) plus a little noise from a fixed seed.
std::vector<std::vector<double>> test_signals(unsigned rate, unsigned channels, unsigned seconds,
                                              std::uint32_t seed = 1);

}  // namespace talvo::raw
