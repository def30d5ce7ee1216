/*
 * Checks the decoding of DOS attribute bits from text and binary values, then the same bits on
 * real files. The second test depends on the order of its steps: it sets, clears and overwrites
 * the stored value of one folder, and reads it back after each change.
 */
#include "platform/attributes.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <string>

#include "platform/bytes.h"
#include "support/temp_drives.h"

using namespace talvo::platform;

namespace {
// Builds 24 bytes, with the version written twice, as 16 and as 32 bits. The attributes lie at
// offsets 12 to 15, so a blob cut to 15 bytes loses the last of them.
std::string samba_blob(std::uint16_t version, std::uint32_t flags, std::uint32_t attrs) {
  ByteWriter w;
  w.u16(0);  // leading zero bytes of the blob
  w.u16(version);
  w.u32(version);
  w.u32(flags);
  w.u32(attrs);
  w.zeros(8);
  return std::string(w.data().begin(), w.data().end());
}
}  // namespace

// A value that is refused gives 0, the same as one with no bits set. The text form ends at its
// first NUL, so the junk behind "0x22" does not matter.
TEST(DosAttrib, DecodesWineAndSambaForms) {
  struct Case {
    std::string value;
    std::uint32_t want;
  } cases[] = {
      {"0x2", 2},
      {"0x6", 6},
      {std::string("0x22\0junk", 9), 0x22},
      {"0x123456789", 0},  // nine digits
      {"0x", 0},
      {"0xg", 0},
      {"2", 0},
      {samba_blob(5, 1, 0x12), 0x12},
      {samba_blob(4, 1, 0x6), 0x6},
      {samba_blob(5, 0, 0x12), 0},  // attributes not marked valid
      {samba_blob(3, 1, 0x12), 0},  // version 3 is not a binary blob
      {samba_blob(5, 1, 0x12).substr(0, 15), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_dosattrib(c.value), c.want) << c.value;
}

TEST(FileAttributes, ReadsFoldersFilesAndStoredBits) {
  ASSERT_TRUE(talvo::testing::scratch_has_xattrs())
      << "the build folder's file system keeps no user extended attributes; these tests need them";
  talvo::testing::TempDrives drives;
  drives.write("c/data/file.txt", "x");
  std::filesystem::create_directories(drives.root() / "c/data/sham");

  EXPECT_EQ(file_attributes("c:/data/missing"), kInvalidAttributes);
  EXPECT_EQ(file_attributes("c:/data/file.txt"), kAttrNormal);
  EXPECT_EQ(file_attributes("C:\\DATA\\SHAM"), kAttrDirectory);

  ASSERT_TRUE(set_hidden_system("c:/data/sham", kAttrHidden));
  EXPECT_EQ(file_attributes("c:/data/sham"), kAttrDirectory | kAttrHidden);
  // kAttrNormal stands only for a file without other bits, so it is gone from the result once
  // hidden and system are set.
  ASSERT_TRUE(set_hidden_system("c:/data/file.txt", kAttrHidden | kAttrSystem));
  EXPECT_EQ(file_attributes("c:/data/file.txt"), kAttrHidden | kAttrSystem);
  // Storing 0 clears the hidden bit, while the directory bit stays.
  ASSERT_TRUE(set_hidden_system("c:/data/sham", 0));
  EXPECT_EQ(file_attributes("c:/data/sham"), kAttrDirectory);
  EXPECT_FALSE(set_hidden_system("c:/data/missing", kAttrHidden));

  // A value written by the stock setfattr tool.
  const std::string cmd = "setfattr -n user.DOSATTRIB -v '\"0x2\"' '" + (drives.root() / "c/data/sham").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(file_attributes("c:/data/sham"), kAttrDirectory | kAttrHidden);

  // Samba's current blob.
  const std::string blob = samba_blob(5, 1, kAttrSystem);
  // The size is passed because the blob starts with NUL bytes. Flags of 0 let the call replace the
  // text value, so hidden disappears and system takes its place.
  ASSERT_EQ(setxattr((drives.root() / "c/data/sham").c_str(), "user.DOSATTRIB", blob.data(), blob.size(), 0), 0);
  EXPECT_EQ(file_attributes("c:/data/sham"), kAttrDirectory | kAttrSystem);
}
