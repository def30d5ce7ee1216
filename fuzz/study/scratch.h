#pragma once
// A scratch folder of this fuzz process, serving as the drive tree
// (TALVO_DRIVES), and the checks that extraction stayed inside its folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace talvo::fuzzing {

// Removed when the process ends normally.
struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::filesystem::path& scratch(std::string_view name) {
  static const ScratchFolder dir = [name] {
    (void)std::freopen("/dev/null", "w", stdout);
    auto d = std::filesystem::temp_directory_path() /
             ("talvo-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    ::setenv("TALVO_DRIVES", (d / "drives").c_str(), 1);
    return ScratchFolder{d};
  }();
  return dir.path;
}

inline void write_bytes(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Aborts when anything below `root` other than `keep` and the tree of `dir`
// exists, or when `dir` holds anything but plain files and folders.
inline void check_contained(const std::filesystem::path& root, const std::filesystem::path& keep,
                            const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == keep || p == dir) continue;
    auto rel = p.lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..") {
      std::fprintf(stderr, "written outside the extraction folder: %s\n", p.c_str());
      std::abort();
    }
    if (!it->is_directory() && !it->is_regular_file()) {
      std::fprintf(stderr, "neither file nor folder: %s\n", p.c_str());
      std::abort();
    }
  }
}

// Reads the fuzz input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned number(unsigned limit) {  // 0 .. limit
    unsigned v = static_cast<unsigned>(byte()) << 8 | byte();
    return limit == 0 ? 0 : v % (limit + 1);
  }
  std::string bytes(std::size_t n) {
    std::string out;
    while (out.size() < n && pos_ < size_) out += static_cast<char>(data_[pos_++]);
    return out;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace talvo::fuzzing
