#include <gtest/gtest.h>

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
  // The key: the first 32 hex digits of the SHA-256 of the key text.
  const std::string hex = run("printf %s '" + key + "' | openssl dgst -sha256 -r | cut -c1-32");
  ASSERT_EQ(hex.size(), 33u) << hex;
  const auto dec = drives.root() / "dec.bin";
  const std::string cmd = "openssl enc -d -bf-cbc -provider legacy -provider default -K " +
                          hex.substr(0, 32) + " -iv 0000000000000000 -nopad -in " + enc.string() + " -out " +
                          dec.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dec, std::ios::binary);
  std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, plain);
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
