#pragma once
// Random bytes from the system's source (getrandom, or the Windows
// cryptographic provider), for choices that nobody may guess or reproduce.
#include <cstddef>
#include <cstdint>

namespace talvo::platform {

// Fills `size` bytes at `out`; false when the system gives none.
bool random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace talvo::platform
