#pragma once
// OpenSSL's allocations, with the 64 MB table of each key derivation on huge
// pages where the host gives them: a derivation then takes about a quarter
// less time (most of the rest of its cost is the memory's first touch).

namespace talvo::study {

// Call first thing in main, before anything uses OpenSSL: it can only take
// effect before OpenSSL's first allocation. False when it did not (a host
// without huge pages on request, or too late); OpenSSL then allocates as
// before.
bool key_derivation_on_huge_pages();

}  // namespace talvo::study
