// talvo-raw: lists a folder of RAW recordings and dumps one file; writes
// synthetic recordings from test signals and partial copies for the data pool.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/edf_export.h"
#include "apps/command_line.h"
#include "formats/raw/dump.h"
#include "formats/raw/header.h"
#include "formats/raw/partial.h"
#include "formats/raw/pseudo.h"
#include "platform/paths.h"

namespace {

// sysexits: bad arguments, bad data, a file that cannot be opened or created.
using talvo::apps::kUsage;
constexpr int kDataErr = 65;
constexpr int kNoInput = 66;
constexpr int kCantCreate = 73;

// Samples per channel a synthetic file may hold (about 4.5 hours at 256 per second).
constexpr unsigned long long kMaxSamples = 4'000'000;

// A TALVO_RAW_FOLDER that is set but empty counts as not set and gives the current folder.
std::string default_folder() {
  const char* env = std::getenv("TALVO_RAW_FOLDER");
  return env && *env ? env : ".";
}

// Opens FILE and reads its header ahead of the real work, only to settle the exit status: 66 when
// it cannot be opened, 65 when the header cannot be read or its format code is not a valid one.
// The listing and the dump themselves are left to talvo::raw::main.
int dump(const std::string& folder, const std::string& file) {
  if (!file.empty()) {
    auto fd = talvo::raw::RawFile::open(file);
    if (!fd) {
      std::cerr << "talvo-raw: cannot open " << file << '\n';
      return kNoInput;
    }
    auto hd = talvo::raw::read_headr(*fd);
    if (!hd || !talvo::raw::valid_format(hd->formatcode)) {
      std::cerr << "talvo-raw: " << file << " is not a RAW file of version 104, 106, 108 or 110\n";
      return kDataErr;
    }
  }
  // Laid out like a command line, program name first. Without FILE it holds the name alone, and
  // the file to dump comes from the listing of `folder`.
  std::vector<std::string> argv = {"talvo-raw"};
  if (!file.empty()) argv.push_back(file);
  return talvo::raw::main(argv, folder);
}

int pseudo(const std::string& out, unsigned rate, unsigned channels, unsigned seconds,
           const std::string& comment) {
  // The cast comes before the multiplication so that the product is formed in 64 bits. The largest
  // arguments accepted, 65535 per second for 86400 seconds, make 5,662,224,000 samples, more than
  // a 32-bit unsigned holds. At 256 per second, 15625 seconds make exactly 4,000,000 and still
  // pass.
  if (static_cast<unsigned long long>(rate) * seconds > kMaxSamples) {
    std::cerr << "talvo-raw: at most " << kMaxSamples << " samples per channel (rate times seconds)\n";
    return kUsage;
  }
  const auto data = talvo::raw::test_signals(rate, channels, seconds);
  // Narrowing the rate to 16 bits loses nothing, since the --rate option admits 1 to 65535 only.
  const int code = talvo::raw::create_pseudo_file(out, static_cast<std::uint16_t>(rate), data, comment);
  if (code == talvo::raw::kPseudoCannotCreate) {
    std::cerr << "talvo-raw: cannot create " << out << '\n';
    return kCantCreate;
  }
  if (code != talvo::raw::kPseudoOk) {
    std::cerr << "talvo-raw: the signals cannot be stored (code " << code << ")\n";
    return kUsage;
  }
  // Reports the evened channel count: 3 channels are shown as 4, while 4 stay 4.
  std::cout << out << ": " << channels + channels % 2 << " channels, " << rate << " per second, " << seconds
            << " seconds\n";
  return 0;
}

// Turns the result code of MakeRawPartial into a message and an exit status. A message that blames
// the input names `oldpath`, one about the output names `newpath`.
int partial(const std::string& newpath, const std::string& oldpath, long long start, long long end) {
  using namespace talvo::raw;
  const int code = MakeRawPartial(newpath, oldpath, start, end);
  switch (code) {
    case kPartialOk:
      return 0;
    case kPartialCannotOpen:
    case kPartialCannotRead:
      std::cerr << "talvo-raw: cannot open or read " << oldpath << '\n';
      return kNoInput;
    case kPartialShortHeader:
    case kPartialNotRawd:
    case kPartialBadVersion:
      std::cerr << "talvo-raw: " << oldpath << " is not a RAW file (code " << code << ")\n";
      return kDataErr;
    case kPartialCannotWrite:
      std::cerr << "talvo-raw: cannot write " << newpath << '\n';
      return kCantCreate;
    case kPartialBadRange:
      std::cerr << "talvo-raw: END must not be below START\n";
      return kUsage;
    // The copy exists and is usable up to the cut, so this is a note and not a failure: the status
    // stays 0.
    case kPartialRangeCut:
      std::cerr << "talvo-raw: " << newpath
                << " written; the range reached past a channel's first block and was cut to it\n";
      return 0;
    // Codes not named above are taken to mean that the copy was written but a first block is
    // damaged. A new result code needs a case of its own, or it is reported as this one.
    default:
      std::cerr << "talvo-raw: " << newpath << " written, but a channel's first block is damaged (code "
                << code << ")\n";
      return kDataErr;
  }
}

int edf(const std::string& file, const std::string& out, bool identify) {
  talvo::analysis::EdfOptions options;
  options.identify = identify;
  const auto r =
      talvo::analysis::export_edf(talvo::platform::host_path(file), talvo::platform::host_path(out), options);
  // Warnings are printed before the result is looked at, so they appear for a failed export too.
  for (const auto& w : r.warnings) std::cerr << "talvo-raw: " << file << ": " << w << '\n';
  if (!r.ok) {
    std::cerr << "talvo-raw: " << file << ": no EDF file written: " << r.error << '\n';
    switch (r.failure) {
      case talvo::analysis::EdfFailure::cannot_open:
        return kNoInput;
      case talvo::analysis::EdfFailure::cannot_write:
        return kCantCreate;
      // Failures other than opening and writing, such as a file with nothing to export, count as
      // bad data.
      default:
        return kDataErr;
    }
  }
  std::cout << out << ": " << r.signals << " signals, " << r.annotations << " annotations\n";
  return 0;
}

}  // namespace

// Declares the options and subcommands, parses, then runs exactly one action and returns its
// status. It is kept apart from main so that guarded can wrap the whole of it, the building of the
// parser included.
int program_main(int argc, char** argv) {
  CLI::App app{
      "Lists the RAW recordings in the protocol folders of a folder, then dumps the first one listed "
      "or the FILE given."};
  app.name("talvo-raw");
  // The default is in place before parsing, so --folder overrides the environment variable.
  std::string folder = default_folder();
  std::string file;
  app.add_option("--folder", folder,
                 "folder whose protocol folders are listed (default: $TALVO_RAW_FOLDER, else .)");
  app.add_option("FILE", file, "RAW file to dump");

  auto* ps = app.add_subcommand("pseudo",
                                "Write a synthetic RAW file of test signals (a sine per channel and noise)");
  std::string ps_out, ps_comment;
  unsigned ps_rate = 0, ps_channels = 0, ps_seconds = 0;
  ps->add_option("OUT", ps_out, "file to write")->required();
  // The upper limit is the largest value of the 16-bit rate passed to create_pseudo_file; the
  // lower limit of 1 keeps out an empty recording.
  ps->add_option("--rate", ps_rate, "samples per second")->required()->check(CLI::Range(1u, 65535u));
  ps->add_option("--channels", ps_channels, "channels (an odd count is evened)")
      ->required()
      ->check(CLI::Range(1u, 16u));
  ps->add_option("--seconds", ps_seconds, "length in seconds")->required()->check(CLI::Range(1u, 86400u));
  ps->add_option("--comment", ps_comment, "comment stored as the first event");

  auto* pa =
      app.add_subcommand("partial", "Copy a RAW file for the data pool, every channel starting at START");
  std::string pa_new, pa_old;
  long long pa_start = 0, pa_end = 0;
  pa->add_option("NEW", pa_new, "file to write")->required();
  pa->add_option("OLD", pa_old, "RAW file to copy")->required();
  pa->add_option("START", pa_start, "first sample")->required()->check(CLI::NonNegativeNumber);
  pa->add_option("END", pa_end, "last sample")->required()->check(CLI::NonNegativeNumber);
  auto* ed = app.add_subcommand(
      "edf",
      "Write the recording as an EDF+ file: one signal per channel, the events and site changes as "
      "annotations. The client's name and birth date are written as X unless --identify is given.\n"
      "Exit status: 0 written, 64 usage error, 65 not a RAW file or nothing to export, 66 cannot open "
      "FILE, 73 cannot write OUT.");
  std::string ed_file, ed_out;
  bool ed_identify = false;
  ed->add_option("FILE", ed_file, "RAW file")->required();
  ed->add_option("OUT", ed_out, "EDF+ file to write (replaced when it exists)")->required();
  ed->add_flag("--identify", ed_identify,
               "put the client's name and birth date in the header (clinical use)");
  // At most one subcommand; none at all is valid and means list and dump.
  app.require_subcommand(0, 1);

  if (auto code = talvo::apps::parse_command_line(app, argc, argv)) return *code;
  // A subcommand converts to true once it was met on the command line, so at most one of these
  // branches is taken.
  if (*ps) return pseudo(ps_out, ps_rate, ps_channels, ps_seconds, ps_comment);
  if (*ed) {
    // required() asks for the argument to be present; this refuses one that is present but empty.
    if (ed_out.empty()) {
      std::cerr << "talvo-raw: OUT must name a file\n";
      return kUsage;
    }
    return edf(ed_file, ed_out, ed_identify);
  }
  if (*pa) {
    // Stops a reversed range before either file is touched. START 500 with END 499 is refused; END
    // equal to START passes.
    if (pa_end < pa_start) {
      std::cerr << "talvo-raw: END must not be below START\n";
      return kUsage;
    }
    return partial(pa_new, pa_old, pa_start, pa_end);
  }
  return dump(folder, file);
}

int main(int argc, char** argv) {
  return talvo::apps::guarded("talvo-raw", [&] { return program_main(argc, argv); });
}
