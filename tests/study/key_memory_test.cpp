// Its own program: OpenSSL's allocations can be routed only before its first.
#include "study/key_memory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "cipher/bf_scheme.h"
#include "support/shell_command.h"

namespace {

using namespace talvo;

const bool routed = study::key_derivation_on_huge_pages();

// The 96 hex digits stock openssl derives from `text`.
std::string stock_keys(const std::string& text) {
  const auto said = talvo::testing::run_command("openssl kdf -keylen 48 -kdfopt pass:'" + text +
                                                "' -kdfopt salt:talvo-archive-2 -kdfopt n:65536 -kdfopt r:8 "
                                                "-kdfopt p:1 SCRYPT");
  std::string hex;
  for (char c : said.out)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

std::string hex_of(const cipher::ArchiveKeys& k) {
  std::string out;
  for (auto b : k.blowfish) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  for (auto b : k.tag) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Resident anonymous memory of this process in MB; -1 where it cannot be read.
long anon_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8)) / 1024;
  return -1;
}

// A table kept between derivations is written over by the next one: each key
// text still gets its own keys, one after the other or two at once (one on
// the kept table, one on a fresh one), and the table goes back when the last
// holder lets it go.
TEST(KeyMemory, AKeptTableGivesEachDerivationItsOwnKeysAndGoesBack) {
  const std::string texts[] = {"KEPTq7x!", "KEPTQ7X!", "BOTHq7x!", "BOTHQ7X!", "LATERq7x!"};
  std::map<std::string, std::string> got;
  long held_mb = -1;
  {
    study::KeptKeyTable kept;
    for (int i = 0; i < 2; ++i) {
      const auto k = cipher::archive_keys(texts[i]);
      ASSERT_TRUE(k) << texts[i];
      got[texts[i]] = hex_of(*k);
    }
    std::optional<cipher::ArchiveKeys> other;
    std::thread t([&] { other = cipher::archive_keys(texts[2]); });
    const auto k = cipher::archive_keys(texts[3]);
    t.join();
    ASSERT_TRUE(k && other);
    got[texts[2]] = hex_of(*other);
    got[texts[3]] = hex_of(*k);
    held_mb = anon_mb();
  }
  const long after_mb = anon_mb();
  const auto later = cipher::archive_keys(texts[4]);  // nothing kept: a fresh table
  ASSERT_TRUE(later);
  got[texts[4]] = hex_of(*later);
  for (const auto& [text, hex] : got) EXPECT_EQ(hex, stock_keys(text)) << text;
  if (routed && held_mb >= 0) {
    EXPECT_GE(held_mb - after_mb, 48)
        << "the kept table was not given back (" << held_mb << " MB held, " << after_mb << " MB after)";
  }
}

}  // namespace
