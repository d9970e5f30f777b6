#include "platform/file_security.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "win_text.h"

namespace noru::platform {

namespace {

bool fail(std::string* err, const std::string& what, DWORD code) {
    if (err) *err = what + ": " + win::error_text(code);
    return false;
}

}  // namespace

bool protect_install_folder(const std::string& folder, std::string* err) {
    // The list in SDDL: protected (P), each entry inherited by folders and files (OICI).
    // FA: full access; 0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
    const wchar_t* sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return fail(err, "security descriptor", GetLastError());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring path = win::widen(folder);
    // Also rewrites the inherited entries of everything already below the folder.
    const DWORD rc =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) return fail(err, folder, rc);
    return true;
}

std::optional<FolderSecurity> read_folder_security(const std::string& path, std::string* err) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc =
        GetNamedSecurityInfoW(win::widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        fail(err, path, rc);
        return std::nullopt;
    }
    FolderSecurity out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        out.protected_list = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Both types share one layout: header, mask, then the SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        AccessEntry e;
        e.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
        e.mask = allowed->Mask;
        e.flags = header->AceFlags;
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
            e.sid = win::narrow(text);
            LocalFree(text);
        }
        out.entries.push_back(e);
    }
    LocalFree(sd);
    return out;
}

}  // namespace noru::platform
