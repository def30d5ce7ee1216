// The listing of an export archive, as talvo-unseal prints it.
#include <cstdio>

#include "platform/calendar.h"
#include "study/archive_reader.h"

namespace talvo::study {

std::string utc_text(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  auto epoch = platform::day_number(1970, 1, 1);
  auto date = platform::civil_date(*epoch + days);
  if (!date) return std::to_string(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", date->year, date->month, date->day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

std::optional<std::vector<std::string>> list_archive(const SealedArchive& a, const std::string& key,
                                                     std::string& error) {
  auto lines = read_directory(a, key, error);
  if (!lines) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(lines->size());
  for (const auto& d : *lines) {
    const std::string name = d.kind() == EntryKind::decoy ? "-" : d.original_name();
    // Shown with control bytes escaped: a name holds no tab or line of its own.
    out.push_back(shown(d.entry) + '\t' + std::string(kind_name(d.kind())) + '\t' + shown(name) + '\t' +
                  std::to_string(d.size) + '\t' + utc_text(d.time) + '\t' + std::to_string(d.attr));
  }
  return out;
}

}  // namespace talvo::study
