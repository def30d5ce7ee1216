/*
 * Narrows a path's access to its owner and later gives it back to its surroundings. Outside
 * Windows the first is a mode change and the second does nothing. On Windows the user's SID is
 * read from the process token and put into a one-entry access list that replaces the path's own.
 * Windows failures are reported as EACCES, whatever the system's own code was.
 */
#include "platform/owner_access.h"

#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <aclapi.h>

#include <memory>
#include <vector>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace talvo::platform {

namespace {
FileOpResult failed(int code) { return {false, std::strerror(code), code}; }
}  // namespace

FileOpResult restrict_to_owner(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed(EACCES);
  const std::unique_ptr<void, decltype(&CloseHandle)> token_held(token, &CloseHandle);
  DWORD size = 0;
  // Called without a buffer just to learn the size; its failure is expected, and a size left at 0
  // is caught below.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return failed(EACCES);
  // Points into `user`, which must outlive each use of the SID.
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // The entry's struct already includes the first bytes of the SID, so the sum is slightly more
  // than needed.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  std::vector<unsigned char> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid))
    return failed(EACCES);
  std::wstring name = path.wstring();
  // Protected, so that the parent folder's entries do not flow in and let others open the path.
  if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            acl, nullptr) != ERROR_SUCCESS)
    return failed(EACCES);
  return {true, {}, 0};
#else
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
  // A folder needs the execute bit to be entered, a file does not; a path whose type cannot be
  // read is treated as a file.
  if (::chmod(path.c_str(), folder ? 0700 : 0600) != 0) return failed(errno);
  return {true, {}, 0};
#endif
}

FileOpResult inherit_access(const std::filesystem::path& path) {
#ifdef _WIN32
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return failed(EACCES);
  std::wstring name = path.wstring();
  // An empty list of its own, no longer protected: only the inherited entries remain.
  if (TreeResetNamedSecurityInfoW(
          name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
          nullptr, nullptr, &empty, nullptr, FALSE, nullptr, ProgressInvokeNever, nullptr) != ERROR_SUCCESS)
    return failed(EACCES);
#else
  (void)path;
#endif
  return {true, {}, 0};
}

}  // namespace talvo::platform
