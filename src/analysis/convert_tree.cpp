#include "analysis/convert_tree.h"

#include <algorithm>

#include "analysis/edf_export.h"
#include "analysis/sum_tables.h"
#include "platform/host_names.h"

namespace talvo::analysis {

namespace {

std::string lower_extension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

}  // namespace

std::vector<std::filesystem::path> session_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string e = lower_extension(it->path());
    if ((e == ".raw" || e == ".sum") && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

ConvertReport convert_tree(const std::filesystem::path& dir, Progress& progress) {
  ConvertReport report;
  const auto files = session_files(dir);
  progress.open("converting " + std::to_string(files.size()) + " session files");
  std::size_t i = 0;
  for (const auto& f : files) {
    const std::string name = platform::bytes_from_path(std::filesystem::relative(f, dir));
    progress.newstatus(std::to_string(++i) + "/" + std::to_string(files.size()) + " " + name);
    if (lower_extension(f) == ".raw") {
      auto out = f;
      out.replace_extension(".edf");
      const EdfResult r = export_edf(f, out, EdfOptions{.replace = false});
      for (const auto& w : r.warnings) report.warnings.push_back(name + ": " + w);
      if (r.ok)
        ++report.edf;
      else
        report.problems.push_back(name + ": no EDF file: " + r.error);
    } else {
      const TablesResult r = export_tables(f, f.parent_path(), TablesOptions{.replace = false});
      if (r.ok)
        ++report.tables;
      else
        report.problems.push_back(name + ": no tables: " + r.error);
    }
  }
  progress.close();
  return report;
}

}  // namespace talvo::analysis
