// Any bytes as an export archive: talvo-unseal's list, verify and extract
// read it without failing, and extraction writes nothing outside its folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch.h"
#include "study/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace talvo::study;
  const fs::path& root = talvo::fuzzing::scratch("unseal-archive");
  const fs::path zip = root / "input.zip", out = root / "out";
  talvo::fuzzing::write_bytes(zip, data, size);
  std::error_code ec;
  fs::remove_all(out, ec);

  std::string error;
  auto sealed = SealedArchive::open(zip, error);
  if (!sealed) return 0;
  const std::string key = key_from_study("Foo", "q7x!");
  auto lines = list_archive(*sealed, key, error);
  auto parsed = read_directory(*sealed, key, error);
  if (lines.has_value() != parsed.has_value() || (lines && lines->size() != parsed->size())) std::abort();
  (void)verify_archive(*sealed, key);
  (void)extract_archive(*sealed, key, out);
  talvo::fuzzing::check_contained(root, zip, out);
  return 0;
}
