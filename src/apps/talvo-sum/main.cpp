// talvo-sum: dumps a SUM summary file, shows the start and length of SUM
// files as the session listing does, or rewrites a file's client fields.
#include <iostream>
#include <string>
#include <vector>

#include "analysis/sum_tables.h"
#include "apps/command_line.h"
#include "formats/sum/dump.h"
#include "formats/sum/loader.h"
#include "formats/sum/sumdate.h"
#include "formats/sum/writeheader.h"
#include "platform/file_reader.h"
#include "platform/host_names.h"
#include "platform/paths.h"

namespace {

// sysexits (bad arguments give 64) for the date, rewrite and tables commands:
// bad data, a file that cannot be opened, one that cannot be created.
constexpr int kDataErr = 65;
constexpr int kNoInput = 66;
constexpr int kCantCreate = 73;
// The dump's status for a load that yields nothing, a file that cannot be
// opened included (the loader then writes "*****unable to open" and the name).
constexpr int kNothingLoaded = 2;

// dump falls back to this path whenever its argument is empty, so an empty FILE argument leads
// here just as a missing one does.
constexpr const char* kSamplePath = "c:\\Talvo\\Samples\\sample.sum";

// Opens the file only to see whether that works and drops the handle at once. dates needs this
// because sumdate gives it one kind of empty result, while the exit status must tell a missing
// file (66) from a refused header (65).
bool can_open(const std::string& path) {
  if (talvo::platform::FileReader::open_suite(path)) return true;
  std::cerr << "talvo-sum: cannot open " << path << '\n';
  return false;
}

int dump(std::string path) {
  if (path.empty()) {
    std::cout << "You must give me a file to dump\n";
    path = kSamplePath;
  }
  auto f = talvo::sum::get_sum_file(path, 1, 1);
  // Nothing is written to standard output by the dump itself in this case, and f must not be
  // dereferenced.
  if (!f) return kNothingLoaded;
  talvo::sum::dump_sum_file(*f, std::cout);
  return 0;
}

// Goes through every file even after a failure, so one bad name does not hide the others. The
// status keeps the graver finding whatever the order: a refused header followed by a missing file
// gives 65, then 66, and the reverse order stays at 66.
int dates(const std::vector<std::string>& files) {
  int status = 0;
  for (const auto& path : files) {
    if (!can_open(path)) {
      status = kNoInput;
      continue;
    }
    if (auto text = talvo::sum::sumdate(path)) {
      std::cout << path << ": " << *text << '\n';
    } else {
      std::cerr << "talvo-sum: " << path << ": not a valid SUM header\n";
      // Set only while no failure is recorded, so a 66 from an earlier file is not lowered to 65.
      if (status == 0) status = kDataErr;
    }
  }
  return status;
}

// Turns the result of writeheader into an exit status: 0 stays 0, 1 becomes 66 and anything else
// 65. The raw code is printed first in all cases, so a result of 3 shows "writeheader 3" and exits
// with 65.
int rewrite(const std::string& path, const std::string& id, const std::string& fullname,
            const std::string& proto) {
  const int code = talvo::sum::writeheader(path, id, fullname, proto);
  std::cout << "writeheader " << code << '\n';
  if (code == 1) {
    std::cerr << "talvo-sum: cannot open " << path << " for reading and writing\n";
    return kNoInput;
  }
  return code == 0 ? 0 : kDataErr;
}

int tables(const std::string& path, const std::string& outdir) {
  using talvo::analysis::TablesFailure;
  const auto r =
      talvo::analysis::export_tables(talvo::platform::host_path(path), talvo::platform::host_path(outdir));
  // Warnings come before the test of r.ok, so they are seen whether or not the tables were
  // written. Messages carry the path as typed, not its host_path form.
  for (const auto& w : r.warnings) std::cerr << "talvo-sum: " << path << ": " << w << '\n';
  if (!r.ok) {
    std::cerr << "talvo-sum: " << path << ": no tables written: " << r.error << '\n';
    switch (r.failure) {
      case TablesFailure::cannot_open:
        return kNoInput;
      case TablesFailure::cannot_write:
        return kCantCreate;
      // Failures other than the two about opening and writing count as bad data.
      default:
        return kDataErr;
    }
  }
  // Standard output carries just the paths of the tables, one on a line, while warnings and errors
  // go to standard error, so a script can read the list directly.
  for (const auto& f : r.files) std::cout << talvo::platform::bytes_from_path(f) << '\n';
  return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
  CLI::App app{"Dumps a SUM summary file (load trace, periods, events), or works on SUM headers."};
  app.name("talvo-sum");
  app.footer(
      "Exit status: 0 done; 64 bad arguments. Dump: 2 when the load yields nothing (the file cannot be "
      "opened, is no SUM file, or holds too little data). date, rewrite: 65 a header is refused, 66 a "
      "file cannot be opened.");
  std::string file;
  // A first word that matches a subcommand is taken as that subcommand: to dump a file called
  // date, give it as ./date.
  app.add_option("FILE", file, "SUM file to dump (a built-in sample path when omitted)");

  auto* date =
      app.add_subcommand("date", "Print the start and length of each file, as the session listing shows");
  std::vector<std::string> date_files;
  date->add_option("FILE", date_files, "SUM files")->required();

  auto* rw =
      app.add_subcommand("rewrite", "Replace the client code, full name and protocol in a file's header");
  std::string rw_file, rw_id, rw_name, rw_proto;
  rw->add_option("FILE", rw_file, "SUM file")->required();
  rw->add_option("ID", rw_id, "new client code")->required();
  rw->add_option("FULLNAME", rw_name, "new client full name")->required();
  rw->add_option("PROTO", rw_proto, "new protocol code")->required();
  auto* tb = app.add_subcommand(
      "tables",
      "Write the session as tables for analysis into OUTDIR: NAME_series.tsv (one row per second, a column "
      "per "
      "stream of each series), NAME_events.tsv (events and periods, one row per value, with units) and "
      "NAME.json "
      "(recording date, length, version, streams, thresholds). Existing tables are replaced.");
  std::string tb_file, tb_outdir;
  tb->add_option("FILE", tb_file, "SUM file")->required();
  tb->add_option("OUTDIR", tb_outdir, "folder for the tables (created when missing)")->required();
  // Between none and one subcommand; with none, control falls through to the dump at the end.
  app.require_subcommand(0, 1);

  // The option variables above are bound by reference and filled here, so nothing may read them
  // earlier. A returned code means the program ends now.
  if (auto code = talvo::apps::parse_command_line(app, argc, argv)) return *code;
  // A subcommand tests true when it was given on the command line.
  if (*date) return dates(date_files);
  if (*tb) return tables(tb_file, tb_outdir);
  if (*rw) return rewrite(rw_file, rw_id, rw_name, rw_proto);
  return dump(file);
}

int main(int argc, char** argv) {
  return talvo::apps::guarded("talvo-sum", [&] { return program_main(argc, argv); });
}
