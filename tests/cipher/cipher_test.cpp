#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cipher/bf_scheme.h"
#include "platform/library.h"
#include "support/temp_drives.h"

using namespace talvo::cipher;

namespace {

using EncodeFn = int (*)(const char*, unsigned char*, int);

// The library built beside the test programs, loaded as the program loads it.
EncodeFn library_encode() {
  static talvo::platform::Library lib =
      talvo::platform::Library::open_in(talvo::platform::executable_folder(), "BFdll");
  EXPECT_TRUE(lib.loaded()) << lib.error();
  return reinterpret_cast<EncodeFn>(lib.symbol("encode"));
}

std::vector<unsigned char> sample(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 37 + 11);
  return v;
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(Cipher, ArgumentChecksGiveDistinctCodesAndTouchNothing) {
  EncodeFn encode = library_encode();
  ASSERT_NE(encode, nullptr);
  EXPECT_EQ(encode(nullptr, nullptr, 0), 0);  // length 0 is checked first
  struct Case {
    const char* key;
    bool with_buffer;
    int len;
    int code;
  };
  const Case cases[] = {
      {nullptr, true, 8, kNullKey},
      {"KEY", false, 8, kNullBuffer},
      {"KEY", true, -8, kNegativeLength},
      {"KEY", true, 7, kLengthNotBlockMultiple},
      {"KEY", true, 12, kLengthNotBlockMultiple},
  };
  for (const Case& c : cases) {
    auto buf = sample(16);
    const auto before = buf;
    EXPECT_EQ(encode(c.key, c.with_buffer ? buf.data() : nullptr, c.len), c.code) << c.len;
    EXPECT_EQ(buf, before);
  }
}

TEST(Cipher, LibraryAndSchemeAgreeAndRoundTrip) {
  EncodeFn encode = library_encode();
  ASSERT_NE(encode, nullptr);
  auto a = sample(64), b = sample(64);
  const auto plain = a;
  ASSERT_EQ(encode("EMANYDUTSq7x!", a.data(), 64), 0);
  ASSERT_EQ(bf_encode("EMANYDUTSq7x!", b.data(), 64), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, plain);
  // CBC: equal plain blocks give different cipher blocks.
  std::vector<unsigned char> zeros(16, 0);
  ASSERT_EQ(encode("K", zeros.data(), 16), 0);
  EXPECT_FALSE(std::equal(zeros.begin(), zeros.begin() + 8, zeros.begin() + 8));
  // Another key, even one differing only in case, gives other bytes.
  auto c = plain;
  ASSERT_EQ(encode("EMANYDUTSQ7X!", c.data(), 64), 0);
  EXPECT_NE(c, a);
  ASSERT_EQ(bf_decode("EMANYDUTSq7x!", a.data(), 64), 0);
  EXPECT_EQ(a, plain);
}

TEST(Cipher, StockOpensslDeciphersWithTheDocumentedKeyDerivation) {
  talvo::testing::TempDrives drives;
  const std::string key = "OOFq7x!";
  auto buf = sample(40);
  const auto plain = buf;
  ASSERT_EQ(library_encode()(key.c_str(), buf.data(), 40), 0);
  const auto enc = drives.write("enc.bin", std::string(buf.begin(), buf.end()));
  // The key: the first 16 of the 48 bytes that scrypt derives.
  const std::string out =
      run("openssl kdf -keylen 48 -kdfopt pass:'" + key +
          "' -kdfopt salt:talvo-archive-2 -kdfopt n:65536 -kdfopt r:8 -kdfopt p:1 SCRYPT");
  std::string hex;
  for (char c : out)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(hex.size(), 96u) << out;
  // The same bytes as the scheme's own derivation, tag key included.
  const auto keys = archive_keys(key);
  ASSERT_TRUE(keys);
  std::string ours;
  for (auto b : keys->blowfish) ours += "0123456789abcdef"[b >> 4], ours += "0123456789abcdef"[b & 15];
  for (auto b : keys->tag) ours += "0123456789abcdef"[b >> 4], ours += "0123456789abcdef"[b & 15];
  EXPECT_EQ(ours, hex);
  const auto dec = drives.root() / "dec.bin";
  const std::string cmd = "openssl enc -d -bf-cbc -provider legacy -provider default -K " +
                          hex.substr(0, 32) + " -iv 0000000000000000 -nopad -in " + enc.string() + " -out " +
                          dec.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dec, std::ios::binary);
  std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, plain);
}

// The library derives each key text once and keeps it: the tag key it gives
// is the scheme's, and calls for two key texts at once each get their own.
TEST(Cipher, LibraryGivesEachKeyTextsTagKey) {
  static talvo::platform::Library lib =
      talvo::platform::Library::open_in(talvo::platform::executable_folder(), "BFdll");
  using TagKeyFn = int (*)(const char*, unsigned char*, int);
  auto tag_key = reinterpret_cast<TagKeyFn>(lib.symbol("archive_tag_key"));
  ASSERT_NE(tag_key, nullptr);
  std::array<unsigned char, 32> a{}, b{};
  std::thread other([&] { EXPECT_EQ(tag_key("EMANq7x!", b.data(), 32), 0); });
  EXPECT_EQ(tag_key("EMANQ7X!", a.data(), 32), 0);
  other.join();
  EXPECT_NE(a, b);
  const auto keys = archive_keys("EMANq7x!");
  ASSERT_TRUE(keys);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), keys->tag.begin()));
  EXPECT_EQ(tag_key("EMANq7x!", a.data(), 31), kLengthNotBlockMultiple);
  EXPECT_EQ(tag_key(nullptr, a.data(), 32), kNullKey);
}

// The first format's Blowfish key, which readers still use for old archives:
// the first 16 bytes of SHA-256 of the key text (the digits are what
// `printf %s 'OOFq7x!' | openssl dgst -sha256` begins with).
TEST(Keyed, FirstFormatKeyIsTheSha256Prefix) {
  auto buf = sample(16);
  const auto plain = buf;
  Keyed first("OOFq7x!", true, KeyScheme::sha256), second("OOFq7x!", true, KeyScheme::scrypt);
  auto other = buf;
  ASSERT_EQ(first.run(buf.data(), 16), 0);
  ASSERT_EQ(second.run(other.data(), 16), 0);
  EXPECT_NE(buf, other);
  std::array<std::uint8_t, kKeySize> k{};
  ASSERT_TRUE(derive_key("OOFq7x!", KeyScheme::sha256, k));
  std::string ours;
  for (auto b : k) ours += "0123456789abcdef"[b >> 4], ours += "0123456789abcdef"[b & 15];
  EXPECT_EQ(ours, "197f5970728467a098939e96cecc7e5a");
}

TEST(Cipher, ConcurrentCallsGiveTheSameBytes) {
  EncodeFn encode = library_encode();
  ASSERT_NE(encode, nullptr);
  auto expected = sample(256);
  ASSERT_EQ(bf_encode("THREADKEYabcd", expected.data(), 256), 0);
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto buf = sample(256);
        if (encode("THREADKEYabcd", buf.data(), 256) != 0 || buf != expected) ++bad[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// A key made ready once gives the bytes of a fresh call every time: each call
// starts again from the zero IV, in either direction, at any length.
TEST(Keyed, EveryCallEqualsAFreshCall) {
  talvo::cipher::Keyed encode("KEYq7x!", true), decode("KEYq7x!", false);
  for (int len : {8, 64, 8, 4096, 0, 16}) {
    std::vector<unsigned char> fresh(static_cast<std::size_t>(len)), kept;
    for (int i = 0; i < len; ++i)
      fresh[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 31 + len);
    kept = fresh;
    const auto plain = fresh;
    ASSERT_EQ(talvo::cipher::bf_encode("KEYq7x!", fresh.data(), len), 0);
    ASSERT_EQ(encode.run(kept.data(), len), 0);
    EXPECT_EQ(kept, fresh) << len;
    ASSERT_EQ(decode.run(kept.data(), len), 0);
    EXPECT_EQ(kept, plain) << len;
  }
  unsigned char odd[12] = {};
  EXPECT_EQ(encode.run(odd, 12), talvo::cipher::kLengthNotBlockMultiple);
  EXPECT_EQ(encode.run(nullptr, 8), talvo::cipher::kNullBuffer);
}
