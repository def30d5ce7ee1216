#pragma once
// Export archives made by hand for the reader's tests, in either format: the
// first (Blowfish key from SHA-256, no tag) or the second (keys from scrypt,
// the tag in the comment). A test changes an archive's bytes as an attacker
// would, and, to reach the checks behind the tag, seals it again as only a
// holder of the key could.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talvo::testing {

// `text` padded with zero bytes to whole blocks and enciphered under `key`
// as archives of `format` (1 or 2) encipher it.
std::string encipher(const std::string& key, std::string text, int format = 2);

// Writes a zip of the entries in order (stored as libzip chooses); with
// format 2 its comment is the tag under `key`.
bool write_sealed_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key,
                      int format = 2);

// Writes the tag of a format-2 archive anew over its last 64 bytes.
bool reseal(const std::filesystem::path& path, const std::string& key);

// The file's bytes; the bytes written to it.
std::string file_bytes(const std::filesystem::path& path);
void put_file_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace talvo::testing
