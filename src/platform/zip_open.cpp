/*
 * Opens a zip archive by host path, on Windows through a wide-name source, and returns null on
 * failure.
 */
#include "platform/zip_open.h"

namespace talvo::platform {

zip_t* open_zip(const std::filesystem::path& host, int flags, int* error) {
#ifdef _WIN32
  zip_error_t ze;
  zip_error_init(&ze);
  zip_t* za = nullptr;
  // What zip_open does, with the wide-name source.
  if (zip_source_t* src = zip_source_win32w_create(host.c_str(), 0, -1, &ze)) {
    za = zip_open_from_source(src, flags, &ze);
    // libzip takes over the source only when the open succeeds; after a failure it must be freed
    // here.
    if (!za) zip_source_free(src);
  }
  if (!za && error) *error = zip_error_code_zip(&ze);
  zip_error_fini(&ze);
  return za;
#else
  return zip_open(host.c_str(), flags, error);
#endif
}

}  // namespace talvo::platform
