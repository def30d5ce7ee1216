/*
 * Finds session files by extension and writes each one's analysis output beside it. convert_tree
 * hands the sorted list from session_files to convert_files, which filters by name again because
 * it also accepts lists from other callers. A file that fails becomes a problem in the report, and
 * the loop goes on to the next.
 */
#include "analysis/convert_tree.h"

#include <algorithm>

#include "analysis/edf_export.h"
#include "analysis/sum_tables.h"
#include "core/text.h"
#include "platform/host_names.h"

namespace talvo::analysis {

namespace {

std::string lower_extension(const std::filesystem::path& p) { return ascii_lower(p.extension().string()); }

// `f` named from `dir` for messages; its whole name when it lies elsewhere.
std::string shown_name(const std::filesystem::path& f, const std::filesystem::path& dir) {
  std::error_code ec;
  const auto rel = std::filesystem::relative(f, dir, ec);
  return platform::bytes_from_path(ec || rel.empty() ? f : rel);
}

}  // namespace

bool is_session_file(const std::filesystem::path& file) {
  const std::string e = lower_extension(file);
  return e == ".raw" || e == ".sum";
}

std::vector<std::filesystem::path> session_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code overloads keep the walk from throwing. An error ends it, and the files found so
  // far are still returned.
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, so a failed type query skips this one file instead of ending the walk.
    std::error_code type_ec;
    if (is_session_file(it->path()) && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting keeps the "i/n" numbering the same from
  // run to run.
  std::sort(files.begin(), files.end());
  return files;
}

ConvertReport convert_files(const std::vector<std::filesystem::path>& all, const std::filesystem::path& dir,
                            Progress& progress) {
  ConvertReport report;
  std::vector<std::filesystem::path> files;
  for (const auto& f : all)
    if (is_session_file(f)) files.push_back(f);
  progress.open("converting " + std::to_string(files.size()) + " session files");
  auto problem = [&](std::string text) {
    progress.newmessage(text);
    report.problems.push_back(std::move(text));
  };
  auto warning = [&](std::string text) {
    progress.newmessage(text);
    report.warnings.push_back(std::move(text));
  };
  std::size_t i = 0;
  for (const auto& f : files) {
    const std::string name = shown_name(f, dir);
    progress.newstatus(std::to_string(++i) + "/" + std::to_string(files.size()) + " " + name);
    if (lower_extension(f) == ".raw") {
      auto out = f;
      out.replace_extension(".edf");
      // An existing .edf is refused and reported as a problem, so a second run over the same
      // folder converts no RAW file again. Likewise, where case matters, of a.RAW and a.raw only
      // the first gets a.edf.
      const EdfResult r = export_edf(f, out, EdfOptions{.replace = false});
      // Warnings are passed on before `ok` is looked at, since a failed export can carry them too.
      for (const auto& w : r.warnings) warning(name + ": " + w);
      if (r.ok)
        ++report.edf;
      else
        problem(name + ": no EDF file: " + r.error);
    } else {
      const TablesResult r = export_tables(f, f.parent_path(), TablesOptions{.replace = false});
      for (const auto& w : r.warnings) warning(name + ": " + w);
      if (r.ok)
        ++report.tables;
      else
        problem(name + ": no tables: " + r.error);
    }
  }
  progress.close();
  return report;
}

ConvertReport convert_tree(const std::filesystem::path& dir, Progress& progress) {
  return convert_files(session_files(dir), dir, progress);
}

}  // namespace talvo::analysis
