// The cipher library as the export loads it: whether its calls may run side
// by side, and an archive written with a library that does not say so.
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "platform/library.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "study/cipher_loader.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;

namespace {

// Looks in the test executable's own folder, so both libraries named below must stand next to the
// test program.
LoadedCipher built(std::string_view name) {
  return cipher_of(platform::Library::open_in(platform::executable_folder(), name), name);
}

}  // namespace

TEST(CipherLibrary, OursDeclaresConcurrentCallsSafeAStandInDoesNot) {
  LoadedCipher ours = built("BFdll");
  ASSERT_TRUE(ours) << ours.error;
  EXPECT_TRUE(ours.threadsafe);
  LoadedCipher stand_in = built("stand_in_cipher");
  ASSERT_TRUE(stand_in) << stand_in.error;
  EXPECT_FALSE(stand_in.threadsafe);
}

TEST(CipherLibrary, ALibraryNotDeclaredSafeIsCalledOneCallAtATime) {
  LoadedCipher stand_in = built("stand_in_cipher");
  ASSERT_TRUE(stand_in) << stand_in.error;
  tt::ExportTree tree;
  auto client = tree.add_client("C1");
  const std::string g(tt::kGuid);
  std::vector<std::string> files;
  // Eight files of 100 to 800 bytes, C1000001.RAW to C1000008.RAW. The counter has to stay a
  // single digit for the names to keep six digits.
  for (int i = 1; i <= 8; ++i) {
    const std::string digits = "00000" + std::to_string(i);
    files.push_back(
        tree.add_file("C1", "SMR", "C1" + digits + ".RAW", std::string(100 * i, static_cast<char>('a' + i))));
    // Odd numbers also get a counterpart in the sham folder, half as long: i = 3 gives 300 bytes
    // above and 150 here. Even numbers get none, so the export meets both cases.
    if (i % 2) tree.put(tree.data() + "/" + g + "/SMR/" + g + digits + ".RAW", std::string(50 * i, 'z'));
  }
  auto opts = tree.options();
  opts.encode = stand_in.encode;
  opts.encode_threadsafe = stand_in.threadsafe;
  auto r = do_lst(tt::marked(files), client, tree.env, nullptr, opts);
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  std::string error;
  auto arc = SealedArchive::open(tree.host(r.archive), error);
  ASSERT_TRUE(arc) << error;
  auto lines = read_directory(*arc, tt::key_of("Foo"), error);
  ASSERT_TRUE(lines) << error;
  // Eight files give 16 lines, with or without a counterpart on disk; two more make 18.
  EXPECT_EQ(lines->size(), 2 * files.size() + 2);  // every pair, B1 and B2
  EXPECT_EQ(verify_archive(*arc, tt::key_of("Foo")), std::vector<std::string>{});
}
