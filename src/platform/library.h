#pragma once
// Run-time loading of a native library.
#include <memory>
#include <string>
#include <string_view>

namespace talvo::platform {

// "BFdll" -> "BFdll.dll" on Windows, "libBFdll.so" elsewhere.
std::string library_file_name(std::string_view name);

class Library {
 public:
  Library() = default;
  Library(Library&&) noexcept;
  Library& operator=(Library&&) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // Loads library_file_name(name) from `folder` (a host folder; a trailing
  // separator is optional), never through the search path: an empty folder
  // fails.
  static Library open_in(std::string_view folder, std::string_view name);
  // Loads an exact file name or path.
  static Library open_file(const std::string& path) { return open_path(path); }

  bool loaded() const { return handle_ != nullptr; }
  // The loader's own failure text after a failed open.
  const std::string& error() const { return error_; }
  void* symbol(const char* name) const;

 private:
  static Library open_path(const std::string& path);
  void* handle_ = nullptr;
  std::string error_;
};

// The folder of the running executable, with a trailing separator.
std::string executable_folder();

}  // namespace talvo::platform
