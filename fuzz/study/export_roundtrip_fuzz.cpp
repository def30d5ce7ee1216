// Round trip: a random install tree (session files of random sizes and bytes,
// sham counterparts for some, plain files beside them) is exported with
// do_lst, the archive is verified and extracted, and every extracted byte
// must equal its source.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cipher/bf_scheme.h"
#include "platform/attributes.h"
#include "platform/paths.h"
#include "scratch.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCid = "K9";
constexpr const char* kGuid = "0123456789ABCDEFGHJKLMNPQR";
// Goes to both the export options and key_from_study, because the two sides must arrive at the
// same key.
constexpr const char* kSuffix = "q7x!";
constexpr const char* kData = "c:/Talvo/Clients";

// The message goes to stderr because scratch() sends stdout to /dev/null. Callers rely on this not
// returning, for instance before they dereference an iterator they have just checked.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "round trip: %s\n", what.c_str());
  std::abort();
}

// host_path resolves below TALVO_DRIVES, so scratch() has to run before the first call.
void put(const std::string& suite, const std::string& bytes) {
  const fs::path p = talvo::platform::host_path(suite);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_host(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("missing after extraction: " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops a CR only directly before an LF: "a\r\nb\rc" becomes "a\nb\rc".
std::string without_cr(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// Sizes around the cipher's block size come up often.
std::size_t pick_size(talvo::fuzzing::Input& in) {
  static constexpr std::size_t kSizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65};
  const std::uint8_t b = in.byte();
  // 176 is 16 times the 11 table entries, so each size gets 16 of the 256 byte values: 20 gives
  // index 9, size 64. Bytes from 176 up take two more bytes for a size of 0 to 3000.
  if (b < 176) return kSizes[b % std::size(kSizes)];
  return in.number(3000);
}

// Input that runs dry is padded, so the chosen size always holds: "xy" with n = 5 and fill 'b'
// gives "xybbb". Sessions use different fill letters, so mixed-up files still differ.
std::string content(talvo::fuzzing::Input& in, std::size_t n, char fill) {
  std::string s = in.bytes(n);
  s.resize(n, fill);
  return s;
}

struct Session {
  std::string folder, name, live, row;
  // Unset means no counterpart on disk; set but empty means an empty file, which counts as no sham
  // entry below.
  std::optional<std::string> sham;
};

}  // namespace

// The order of the reads from `in` is the input format, so moving one changes what existing corpus
// files mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::study;
  talvo::fuzzing::Input in(data, size);
  const fs::path& root = talvo::fuzzing::scratch("export-roundtrip");
  std::error_code ec;
  // Leftovers of the previous input would show up as unexpected files in the final comparison.
  fs::remove_all(root / "drives", ec);
  fs::remove_all(root / "out", ec);
  fs::create_directories(talvo::platform::host_path("c:/Talvo/Export"));

  talvo::Edict env;
  env.values["PROGRAMPATH"] = "c:/Talvo";
  env.values["DATAPATH"] = kData;
  env.values["EXPORTPATH"] = "c:/Talvo/Export";
  // The study name has to match the one given to key_from_study below.
  put("c:/Talvo/BIN/Settings/smoptns.nin", "StudyName = Foo\n");

  // Bit 1 makes the sham folder, 2 adds its client record (only with the folder), 4 selects CRLF
  // and 8 picks the system over the hidden attribute. The expected files do not depend on that
  // last choice.
  const std::uint8_t flags = in.byte();
  const bool sham_folder = flags & 1, sham_client = flags & 2;
  const std::string eol = flags & 4 ? "\r\n" : "\n";
  const std::string data_path = kData, cid = kCid, guid = kGuid;
  const std::string live_record = "[client]" + eol + "clientid=K9" + eol + "xguid=" + guid + eol;
  put(data_path + "/" + cid + "/CLIENT.", live_record);
  std::string sham_record;
  if (sham_folder) {
    fs::create_directories(talvo::platform::host_path(data_path + "/" + guid));
    if (sham_client) {
      sham_record =
          "[client]" + eol + "clientid=" + guid + eol + "fullname=" + content(in, in.number(80), 'x') + eol;
      put(data_path + "/" + guid + "/CLIENT.", sham_record);
    }
    talvo::platform::set_hidden_system(
        data_path + "/" + guid, flags & 8 ? talvo::platform::kAttrSystem : talvo::platform::kAttrHidden);
  }

  static const char* const kFolders[] = {"SMR", "AT", "EXP", "Other"};
  std::vector<Session> sessions;
  const unsigned count = 1 + in.number(7);
  for (unsigned i = 0; i < count; ++i) {
    Session s;
    // The low two bits pick the folder, 4 picks .SUM and 8 asks for a sham: 13 is an AT .SUM file
    // with a sham, provided the sham folder exists.
    const std::uint8_t b = in.byte();
    s.folder = kFolders[b % 4];
    char digits[16];
    // The running number keeps the paths distinct even when sessions share a folder.
    std::snprintf(digits, sizeof digits, "%06u", i + 1);
    s.name = cid + digits + (b & 4 ? ".SUM" : ".RAW");
    s.live = content(in, pick_size(in), static_cast<char>('a' + i));
    s.row = data_path + "/" + cid + "\\" + s.folder + "\\" + s.name;
    put(s.row, s.live);
    if (sham_folder && (b & 8)) {
      s.sham = content(in, pick_size(in), static_cast<char>('A' + i));
      // Shams of "Other" sessions lie directly in the sham folder, without a subfolder.
      const std::string proto = s.folder == "Other" ? "" : s.folder;
      put(data_path + "/" + guid + "/" + proto + "/" + guid + digits + (b & 4 ? ".SUM" : ".RAW"), *s.sham);
    }
    sessions.push_back(std::move(s));
  }
  // Plain files beside the sessions: copied unenciphered from touched folders.
  std::map<std::string, std::string> plain;
  for (const char* folder : {"SMR", "AT"}) {
    if (in.byte() & 1) {
      plain[std::string(folder)] = content(in, pick_size(in), 'p');
      put(data_path + "/" + cid + "/" + folder + "/notes.txt", plain[folder]);
    }
  }

  talvo::sessions::RowList rows;
  rows.push_back({1, 0, "SMR        ", data_path + "\\" + cid + "\\SMR", 0, 0});
  // rows.size() is read before the insertion, so sessions are numbered from 1, after the header
  // row at 0.
  for (const auto& s : sessions) rows.push_back({0, 1, "row", s.row, static_cast<int>(rows.size()), 0});
  // Built alike for every input, so a failing input can be replayed.
  RandomSource random(7);
  ExportOptions options;
  options.encode = &talvo::cipher::bf_encode;
  options.key_suffix = kSuffix;
  options.random = &random;
  talvo::SettingsMap client{{"client.clientid", cid}, {"client.xguid", guid}};
  auto result = do_lst(rows, client, env, nullptr, options);
  // This holds even when every live file is empty.
  if (result.status != ExportStatus::written) fail("not written: " + result.message);

  std::string error;
  auto sealed = SealedArchive::open(talvo::platform::host_path(result.archive), error);
  if (!sealed) fail(error);
  const std::string key = key_from_study("Foo", kSuffix);

  // Expected files below the extraction folder (an empty sham file gives way
  // to a decoy, and B2 follows only a sham entry).
  std::map<fs::path, std::string> expected;
  const fs::path out = root / "out";
  bool first = true;
  for (const auto& s : sessions) {
    // An empty live file drops the whole session, its sham included.
    if (s.live.empty()) continue;
    expected[out / cid / s.folder / s.name] = s.live;
    const bool sham_entry = s.sham && !s.sham->empty();
    if (sham_entry) {
      const fs::path sham_dir = s.folder == "Other" ? out / guid : out / guid / s.folder;
      // Swaps the client prefix for the GUID: "K9000003.RAW" keeps "000003.RAW".
      expected[sham_dir / (guid + s.name.substr(cid.size()))] = *s.sham;
    }
    // Only the first session with a non-empty live file brings the client records. If it has no
    // sham entry, the sham record is not expected, even when a later session has one.
    if (first) {
      expected[out / cid / "client"] = without_cr(live_record);
      if (sham_entry && sham_client) expected[out / guid / "client"] = without_cr(sham_record);
      first = false;
    }
  }

  // Both calls return a list of problems, so an empty list passes and the first entry aborts.
  for (const auto& p : verify_archive(*sealed, key)) fail("verify: " + p);
  for (const auto& p : extract_archive(*sealed, key, out)) fail("extract: " + p);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) {
      ++files;
      auto it = expected.find(e.path());
      // Also catches decoys and plain copies that extraction should not have written out, as
      // neither is in the map.
      if (it == expected.end()) fail("unexpected file " + e.path().string());
      if (read_host(e.path()) != it->second) fail("bytes differ: " + e.path().string());
    }
  // Each file found matched an entry of its own, so equal counts prove that none is missing.
  if (files != expected.size()) fail("files missing after extraction");

  // Plain copies of touched protocol folders, byte for byte.
  for (const auto& [name_of_folder, bytes] : plain) {
    const std::string folder = name_of_folder;
    // Sessions with an empty live file count here too, although they add nothing to the expected
    // files.
    const bool touched =
        std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) { return s.folder == folder; });
    const std::string name = cid + "/" + folder + "/notes.txt";
    if (touched != sealed->has(name)) fail("plain copy " + name);
    if (!touched) continue;
    // Read without the key, which shows that the copy is stored unenciphered.
    auto got = sealed->read(name, bytes.size(), error);
    if (!got || std::string(got->begin(), got->end()) != bytes) fail("plain copy differs: " + name);
  }
  return 0;
}
