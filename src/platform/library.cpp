/*
 * Loads native libraries through the system's loader and looks up their symbols. A Library owns
 * one handle: a move passes it on and leaves null behind, and the destructor gives it back, so an
 * address from symbol() may be used only while the owning object lives. A failed open still
 * returns a Library, one that is not loaded and carries the reason in error().
 */
#include "platform/library.h"

#include <utility>

#include "platform/host_names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace talvo::platform {

std::string library_file_name(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".dll";
#else
  return "lib" + std::string(name) + ".so";
#endif
}

Library::Library(Library&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), error_(std::move(o.error_)) {}

Library& Library::operator=(Library&& o) noexcept {
  if (this != &o) {
    // Moves the old handle into a temporary, whose destructor releases it at the end of this
    // block.
    Library tmp(std::move(*this));
    handle_ = std::exchange(o.handle_, nullptr);
    error_ = std::move(o.error_);
  }
  return *this;
}

Library::~Library() {
  if (!handle_) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

Library Library::open_path(const std::string& path) {
  Library lib;
#ifdef _WIN32
  // A bare name goes through the system's search path; a path is loaded as
  // it stands, its own folder searched for what it needs.
  const std::filesystem::path wide = path_from_bytes(path);
  const bool bare = path.find_first_of("/\\") == std::string::npos;
  lib.handle_ =
      reinterpret_cast<void*>(bare ? LoadLibraryW(wide.c_str())
                                   : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!lib.handle_) {
    // Zero-filled, so that it reads as an empty text if the system has no message.
    char buf[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                   buf, sizeof buf, nullptr);
    lib.error_ = path + ": " + buf;
  }
#else
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the symbols out of the lookups of libraries loaded later.
  lib.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_) {
    // Reading dlerror() also clears it, so it is called once and the result kept.
    const char* e = dlerror();
    lib.error_ = e ? e : path + ": cannot be loaded";
  }
#endif
  return lib;
}

Library Library::open_in(std::string_view folder, std::string_view name) {
  // Without a folder the name would be bare, and so looked for along the
  // system's search path.
  if (folder.empty()) {
    Library lib;
    lib.error_ = library_file_name(name) + ": no folder to load it from";
    return lib;
  }
  std::string path(folder);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return open_path(path + library_file_name(name));
}

void* Library::symbol(const char* name) const {
  if (!handle_) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::string executable_folder() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A count equal to the buffer's size means the path was cut; that and a failure (0) both give an
  // empty text.
  buf.resize(n < buf.size() ? n : 0);
  const std::string p = bytes_from_path(std::filesystem::path(buf));
  auto cut = p.find_last_of("\\/");
#else
  char buf[PATH_MAX] = {};
  // readlink() adds no terminating zero: the length comes from its return value, and -1 gives an
  // empty text.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  auto cut = p.find_last_of('/');
#endif
  // "/opt/app/run" gives "/opt/app/". An empty result makes open_in() fail rather than search.
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

}  // namespace talvo::platform
