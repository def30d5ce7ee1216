/*
 * Turns suite paths into host paths. On Windows the text passes as it stands unless TALVO_DRIVES
 * redirects its drive letter. Elsewhere host_path() walks the path one component at a time: an
 * exact name wins, else find_entry() searches the folder for a near match, and after the first
 * component with neither, the rest is appended as written. Environment and folders are read anew
 * on each call, so the result reflects the disk at that moment.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/text.h"
#include "platform/host_names.h"

namespace talvo::platform {

namespace fs = std::filesystem;

fs::path drives_root() {
  if (const char* d = std::getenv("TALVO_DRIVES"); d && *d) return fs::path(d);
  const char* home = std::getenv("HOME");
#ifdef _WIN32
  if (!home) home = std::getenv("USERPROFILE");
#endif
  // With no home folder known, the drives lie below the current folder.
  return fs::path(home ? home : ".") / ".talvo" / "drives";
}

std::string join_backslash(std::string_view folder, std::string_view name) {
  std::string out(folder);
  out += '\\';
  out += name;
  return out;
}

#ifdef _WIN32

// Suite paths are this host's paths. Only when TALVO_DRIVES is set (the tests
// do, so that they never touch the real drives) does a leading "X:" stand for
// the folder "x" below it.
fs::path host_path(std::string_view suite_path) {
  const char* drives = std::getenv("TALVO_DRIVES");
  if (drives && *drives && suite_path.size() >= 2 && suite_path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(suite_path[0]))) {
    // Separators after the colon must go: a rest starting with one would be a rooted path, and
    // joining it would discard the drives folder.
    std::string_view rest = suite_path.substr(2);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const char letter = ascii_lower(suite_path[0]);
    fs::path out = path_from_bytes(drives) / std::string(1, letter);
    return rest.empty() ? out : out / path_from_bytes(rest);
  }
  return path_from_bytes(suite_path);
}

#else

namespace {

std::string_view without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  // The link itself is looked at, so a link that leads nowhere still counts as existing.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Finds the entry of `folder` that matches `name` ignoring letter case, then
// ignoring a trailing dot as well; nothing when none does.
std::optional<std::string> find_entry(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // An empty folder means a relative path at its first component, looked up in the current folder.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return std::nullopt;
  const std::string want = ascii_lower(name);
  const std::string want_nodot = ascii_lower(without_trailing_dots(name));
  // A match that needs dots dropped is only remembered, as a better one may follow: for "Acme."
  // the entry "ACME." wins over "acme" whichever is listed first.
  std::optional<std::string> loose;
  for (const auto& entry : it) {
    std::string have = entry.path().filename().string();
    std::string have_lower = ascii_lower(have);
    if (have_lower == want) return have;
    if (!loose && !want_nodot.empty() && ascii_lower(without_trailing_dots(have)) == want_nodot) loose = have;
  }
  return loose;
}

}  // namespace

fs::path host_path(std::string_view suite_path) {
  std::string s(suite_path);
  std::replace(s.begin(), s.end(), '\\', '/');

  fs::path current;
  std::string_view rest = s;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    current = drives_root() / std::string(1, ascii_lower(rest[0]));
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '/') {
    current = "/";
  }

  bool resolving = true;  // false once a component does not exist
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes give empty components, as after the drive in
    // "c:/Talvo".
    if (comp.empty()) continue;
    // Dots are no entries to search for, and once a component is missing, no more folders are
    // read.
    if (comp == "." || comp == ".." || !resolving) {
      current /= std::string(comp);
      continue;
    }
    fs::path exact = current / std::string(comp);
    if (exists_no_follow(exact)) {
      current = exact;
      continue;
    }
    if (auto found = find_entry(current, comp)) {
      current /= *found;
    } else {
      current = exact;
      // With "Talvo" on drive C but no "New" in it, "C:\TALVO\New\a.txt" becomes
      // "c/Talvo/New/a.txt" below the drives folder.
      resolving = false;
    }
  }
  // An empty suite path ends up as the current folder.
  if (current.empty()) current = ".";
  return current;
}

#endif

}  // namespace talvo::platform
