/*
 * Does folder work on suite paths: host_path() translates the name, then the error_code forms of
 * std::filesystem turn a file-system error into a return value instead of an exception. Making and
 * removing a folder first pass the fault injector, which can fail the step before the disk is
 * touched; the queries do not. Beside this stand four process-wide counters, raised through the
 * detail functions and read or cleared as a group.
 */
#include "platform/folders.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/attributes.h"
#include "platform/faults.h"
#include "platform/host_names.h"
#include "platform/paths.h"

namespace talvo::platform {

namespace fs = std::filesystem;

namespace {
std::atomic<std::uint64_t> g_opened{0};
std::atomic<std::uint64_t> g_listed{0};
std::atomic<std::uint64_t> g_attributes{0};
std::atomic<std::uint64_t> g_reads{0};
}  // namespace

namespace detail {
// Relaxed order is enough: each counter is a tally of its own and no other memory depends on it.
void count_file_opened() { g_opened.fetch_add(1, std::memory_order_relaxed); }
void count_folder_listed() { g_listed.fetch_add(1, std::memory_order_relaxed); }
void count_attributes_read() { g_attributes.fetch_add(1, std::memory_order_relaxed); }
void count_read() { g_reads.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

// The four loads are separate, so a snapshot taken while other threads count may mix moments.
IoCounts io_counts() {
  return {g_opened.load(std::memory_order_relaxed), g_listed.load(std::memory_order_relaxed),
          g_attributes.load(std::memory_order_relaxed), g_reads.load(std::memory_order_relaxed)};
}

void reset_io_counts() {
  g_opened = 0;
  g_listed = 0;
  g_attributes = 0;
  g_reads = 0;
}

std::vector<FolderEntry> list_folder(std::string_view suite_folder) {
  detail::count_folder_listed();
  std::vector<FolderEntry> out;
  std::error_code ec;
  fs::directory_iterator it(host_path(suite_folder), ec);
  if (ec) return out;
  // An error while advancing ends the loop, and the entries gathered so far are returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // An error code of its own: an entry whose type cannot be read is listed as no folder, and the
    // listing goes on.
    std::error_code type_ec;
    out.push_back({bytes_from_path(it->path().filename()), it->is_directory(type_ec)});
  }
  return out;
}

bool make_folder(std::string_view suite_folder) {
  return static_cast<bool>(make_host_folder(host_path(suite_folder)));
}

FileOpResult make_host_folder(const fs::path& host) {
  if (int injected = faults::detail::step(faults::Step::folder))
    return {false, std::generic_category().message(injected), injected};
  std::error_code ec, probe;
  fs::create_directory(host, ec);
  // The reason is the creation's: the look that follows would report its own
  // (a folder that could not be made is "not found").
  if (fs::is_directory(host, probe)) return {true, {}, 0};
  // Gives the failure a reason when creation reported none though no folder is there; otherwise
  // the result would carry code 0.
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return {false, ec.message(), ec.value()};
}

FileOpResult make_new_folder(std::string_view suite_folder) {
  if (int injected = faults::detail::step(faults::Step::folder))
    return {false, std::generic_category().message(injected), injected};
  std::error_code ec;
  if (fs::create_directory(host_path(suite_folder), ec)) return {true, {}, 0};
  // An existing folder is reported as "not made" without an error.
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return {false, ec.message(), ec.value()};
}

bool remove_empty_folder(std::string_view suite_folder) {
  if (faults::detail::step(faults::Step::remove)) return false;
  std::error_code ec;
  const fs::path host = host_path(suite_folder);
  // Not a folder: a missing name gives true, while a plain file gives false and stays where it is.
  if (!fs::is_directory(host, ec)) return !fs::exists(host, ec);
  // remove() takes away a folder only when it is empty, so contents are not lost here.
  return fs::remove(host, ec) && !ec;
}

bool folder_exists(std::string_view suite_path) {
  std::error_code ec;
  return fs::is_directory(host_path(suite_path), ec);
}

bool file_exists(std::string_view suite_path) {
  std::error_code ec;
  const fs::path host = host_path(suite_path);
  // Both calls follow links, so a link is judged by what it leads to.
  return fs::exists(host, ec) && !fs::is_directory(host, ec);
}

std::optional<std::chrono::seconds> time_since_written(std::string_view suite_path) {
  std::error_code ec;
  const auto written = fs::last_write_time(host_path(suite_path), ec);
  if (ec) return std::nullopt;
  const auto since =
      std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
  // A time stamp 5 seconds ahead of the local clock would give -5; it becomes 0.
  return std::max(since, std::chrono::seconds(0));
}

}  // namespace talvo::platform
