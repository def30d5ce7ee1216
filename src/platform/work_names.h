#pragma once
// The names of files being written. One rule for every writer:
//
//   <name>.<tag>.part   a work file of this process: written there whole,
//                       then moved to <name>; <tag> is this process's id and
//                       eight hex digits from the system's random source, so
//                       two processes never share a work name, not even two
//                       workstations writing to one shared folder (whose
//                       process ids can be equal)
//   <name>.part         the reservation of <name>: created exclusively when
//                       the name is chosen, so that no other writer picks it;
//                       the file is then written there and moved to <name>
//
// A name ending in ".part" is never data: no reader takes it for a file of
// its own, and a work file left by a killed process stays harmless.
#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::platform {

inline constexpr std::string_view kWorkSuffix = ".part";

// The id of this process.
unsigned long process_id();

// This process's tag in work names, "<process id>-<8 hex digits>"; the same
// for the whole life of the process (a forked child makes its own).
std::string process_tag();

// "<target>.<tag>.part", beside `target` (a suite path; a host path for
// work_name_host).
std::string work_name(std::string_view target);
std::filesystem::path work_name_host(const std::filesystem::path& target);

// "<target>.part", the reservation of `target` (a suite path; a host path
// for reservation_name_host).
std::string reservation_name(std::string_view target);
std::filesystem::path reservation_name_host(const std::filesystem::path& target);

}  // namespace talvo::platform
