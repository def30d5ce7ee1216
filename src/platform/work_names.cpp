#include "platform/work_names.h"

#include <mutex>

#include "platform/guid_source.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace talvo::platform {

unsigned long process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(GetCurrentProcessId());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

std::string process_tag() {
  static std::mutex lock;
  static unsigned long made_for = 0;
  static std::string tag;
  const std::lock_guard<std::mutex> held(lock);
  // Made again when the id changed: a forked child must not reuse its
  // parent's random part.
  if (const unsigned long id = process_id(); tag.empty() || made_for != id) {
    // The first eight hex digits of a random GUID are random bits from the
    // system's source (getrandom, or the Windows crypto provider).
    const std::string guid = new_guid_braced();  // "{0123ABCD-..."
    std::string random = guid.substr(1, 8);
    for (char& c : random)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    tag = std::to_string(id) + "-" + random;
    made_for = id;
  }
  return tag;
}

namespace {
// ".<tag>.part"
std::string work_suffix() {
  std::string suffix = ".";
  suffix += process_tag();
  suffix += kWorkSuffix;
  return suffix;
}
}  // namespace

std::filesystem::path work_name_host(const std::filesystem::path& target) {
  std::filesystem::path work = target;
  work += work_suffix();
  return work;
}

std::string work_name(std::string_view target) {
  std::string work(target);
  work += work_suffix();
  return work;
}

std::string reservation_name(std::string_view target) {
  std::string reserved(target);
  reserved += kWorkSuffix;
  return reserved;
}

std::filesystem::path reservation_name_host(const std::filesystem::path& target) {
  std::filesystem::path reserved = target;
  reserved += std::string(kWorkSuffix);
  return reserved;
}

}  // namespace talvo::platform
