/*
 * Covers the in-memory reader and writer, the field table that decodes and encodes records by
 * offset, and the file reader. Reads past the end must be reported as failures and not as made-up
 * data.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_reader.h"
#include "support/temp_drives.h"

using namespace talvo::platform;

TEST(ByteReader, FailureSticksAndYieldsZeros) {
  const Bytes b = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 'a', 'b', 0, 'z'};
  ByteReader r(b);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x12345678u);
  // Takes all four bytes but ends the text at the NUL, so 'z' is consumed and the reader stands
  // exactly at the end, still ok.
  EXPECT_EQ(r.text(4), "ab");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u32(), 0u);  // past the end
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u8(), 0);  // and stays failed
  EXPECT_EQ(r.remaining(), 0u);
  // An offset of 11 in 10 bytes fails at once, before any read.
  ByteReader bad(b, 11);
  EXPECT_FALSE(bad.ok());
}

TEST(ByteWriter, RoundTripsThroughFieldTable) {
  static constexpr FieldLayout kTable[] = {
      {"count", 0, FieldType::i16}, {"rate", 2, FieldType::f32}, {"name", 6, FieldType::text, 5}};
  ByteWriter w;
  w.i16(-3);
  w.f32(256.0f);
  w.text("abcdefg", 5);
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(std::get<std::int64_t>(*decode_field(w.data(), kTable[0])), -3);
  EXPECT_EQ(std::get<double>(*decode_field(w.data(), kTable[1])), 256.0);
  EXPECT_EQ(std::get<std::string>(*decode_field(w.data(), kTable[2])), "abcde");
  // The name needs bytes 6 to 10, so a record of 10 bytes is one short and gives no value.
  EXPECT_FALSE(decode_field(ByteSpan(w.data()).first(10), kTable[2]));

  Bytes rec = w.data();
  EXPECT_TRUE(encode_field(rec, kTable[2], std::string("xy")));
  EXPECT_EQ(std::get<std::string>(*decode_field(rec, kTable[2])), "xy");
  EXPECT_FALSE(encode_field(rec, kTable[0], std::string("xy")));
}

TEST(FileReader, TellsShortReadsAndNeverAllocatesPastTheEnd) {
  talvo::testing::TempDrives drives;
  auto p = drives.write("c/f.bin", "0123456789");
  auto r = FileReader::open(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 10u);
  Bytes out;
  EXPECT_EQ(r->read_at(2, 3, out), ReadStatus::ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "234");
  EXPECT_EQ(r->read_at(8, 3, out), ReadStatus::short_read);
  // The length must be checked against the file size before the buffer grows, or this would ask
  // for a tebibyte.
  EXPECT_EQ(r->read_at(5, std::size_t{1} << 40, out), ReadStatus::short_read);
  EXPECT_TRUE(out.empty());
  // Unlike read_at, this cuts the request to the 2 bytes left after offset 8.
  EXPECT_EQ(r->read_upto(8, 100).size(), 2u);
  EXPECT_FALSE(FileReader::open(drives.root() / "c/none"));
  EXPECT_FALSE(FileReader::open(drives.root() / "c"));
  EXPECT_EQ(read_file("c:/F.BIN")->size(), 10u);
}
