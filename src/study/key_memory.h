#pragma once
// OpenSSL's allocations, with the 64 MB table of each key derivation on huge
// pages where the host gives them: a derivation then takes about a quarter
// less time (most of the rest of its cost is the memory's first touch), and
// a table kept for the next derivation on request.

namespace talvo::study {

// Call first thing in main, before anything uses OpenSSL: it can only take
// effect before OpenSSL's first allocation. False when it did not (a host
// without huge pages on request, or too late); OpenSSL then allocates as
// before.
bool key_derivation_on_huge_pages();

// While one is held (on any thread), the table of a finished derivation is
// kept for the next one rather than given back, which saves the first touch
// of its 64 MB (much of a derivation's cost). The last one dropped gives it
// back. Nothing changes without the allocations above.
class KeptKeyTable {
 public:
  KeptKeyTable();
  ~KeptKeyTable();
  KeptKeyTable(const KeptKeyTable&) = delete;
  KeptKeyTable& operator=(const KeptKeyTable&) = delete;
};

}  // namespace talvo::study
