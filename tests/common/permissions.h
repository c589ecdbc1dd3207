#pragma once
// Who may write to a folder, and links, in the terms of each system: POSIX
// mode bits, or a Windows DACL and reparse points.
#include <filesystem>
#include <string>
#include <system_error>

#include "tempfolder.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include "platform/wide.h"
#else
#include <sys/stat.h>
#endif

// Lets every user add files to `folder`: mode 777, or an entry for Everyone
// in its DACL. True when done.
inline bool letEveryoneWrite(const std::string& folder) {
#ifdef _WIN32
  std::wstring path = widen(folder);
  PACL old = nullptr, grown = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                            &sd) != ERROR_SUCCESS)
    return false;
  EXPLICIT_ACCESSW ea{};
  ea.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  ea.grfAccessMode = GRANT_ACCESS;
  ea.grfInheritance = NO_INHERITANCE;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  ea.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
  bool ok = SetEntriesInAclW(1, &ea, old, &grown) == ERROR_SUCCESS &&
            SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, grown,
                                  nullptr) == ERROR_SUCCESS;
  if (grown) LocalFree(grown);
  LocalFree(sd);
  return ok;
#else
  return chmod(folder.c_str(), 0777) == 0;
#endif
}

// Whether nobody but this user (and, on Windows, the system and the
// administrators) has any access to `path`: no mode bits for group or
// others, or no DACL entry for anyone else.
inline bool ownerAlone(const std::string& path) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  if (GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return false;
  bool alone = dacl != nullptr;
  for (DWORD i = 0; alone && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) alone = false;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!alone || allow->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allow->Mask == 0) continue;
    PSID sid = &allow->SidStart;
    alone = EqualSid(sid, owner) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  }
  LocalFree(sd);
  return alone;
#else
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
#endif
}

// A symbolic link at `at` to the folder or file `target`; false when the
// system would not make one (Windows without the right to).
inline bool makeLink(const std::string& target, const std::string& at, bool folder) {
  std::error_code err;
  if (folder)
    std::filesystem::create_directory_symlink(fsPath(target), fsPath(at), err);
  else
    std::filesystem::create_symlink(fsPath(target), fsPath(at), err);
  return !err;
}
