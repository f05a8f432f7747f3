#include "kxc/util/file_spec.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "kxc/platform/file_find.h"
#include "kxc/platform/internal/shell_folders.h"
#include "kxc/platform/system_folders.h"
#include "kxc/platform/time_value.h"
#include "kxc/util/internal/split_path.h"

namespace {

// Local buffers hold any Linux path; the Windows 260-character limit does not apply, so a
// long path is resolved rather than cut or refused.
constexpr UINT kPathBuffer = PATH_MAX;

// A name in `folder` for a file that does not exist yet: "~" and 12 random characters.
// Random rather than counted, so that another user of a shared temporary folder cannot
// guess the next name and put a file or link there first. Empty when every try is taken.
std::string FreshTempName(const std::string& folder) {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "~";
        for (int i = 0; i < 12; ++i) {
            name += kAlphabet[pick(random)];
        }
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) {
            return name;
        }
    }
    return std::string();
}

// The folder text of a GetWindowsDirectoryA-style call, with one trailing separator, or
// empty when it does not fit the buffer.
template <typename GetFolder>
std::string FolderOf(GetFolder getFolder) {
    char buffer[kPathBuffer];
    UINT cb = getFolder(buffer, kPathBuffer);
    if (cb == 0 || cb >= kPathBuffer) {
        return std::string();
    }
    return WithTrailingSeparator(buffer);
}

std::string TempFolder() {
    return FolderOf([](LPSTR buffer, UINT cb) { return GetTempPathA(cb, buffer); });
}

bool LastWriteTime(const char* name, CTime& time) {
    CFileFind finder;
    if (!finder.FindFile(name)) {
        return false;
    }
    finder.FindNextFile();
    return finder.GetLastWriteTime(time) != FALSE;
}

}  // namespace

CFileSpec::CFileSpec(FS_BUILTINS eSpec) { Initialise(eSpec); }

CFileSpec::CFileSpec(const char* pszSpec) { SetFullSpec(pszSpec); }

void CFileSpec::SetFullSpec(FS_BUILTINS eSpec) { Initialise(eSpec); }

void CFileSpec::SetFullSpec(const char* pszSpec) {
    SPathParts parts = SplitPath(pszSpec);
    m_strDrive = parts.strDrive.c_str();
    m_strPath = parts.strDir.c_str();
    m_strFileName = parts.strFileName.c_str();
    m_strExtension = parts.strExt.c_str();
}

void CFileSpec::Initialise() {
    m_strDrive.Empty();
    m_strPath.Empty();
    m_strFileName.Empty();
    m_strExtension.Empty();
}

void CFileSpec::Initialise(FS_BUILTINS eSpec) {
    Initialise();
    std::string text;
    switch (eSpec) {
        case FS_APPFILE:
        case FS_APPDIR: {
            char buffer[kPathBuffer];
            DWORD cb = GetModuleFileNameA(nullptr, buffer, kPathBuffer);
            if (cb != 0 && cb < kPathBuffer) {  // kPathBuffer means cut short
                text = buffer;
            }
            break;
        }
        case FS_WINDOWSDIR:
            text = FolderOf(GetWindowsDirectoryA);
            break;
        case FS_SYSTEMDIR:
            text = FolderOf(GetSystemDirectoryA);
            break;
        case FS_TEMPDIR:
            text = TempFolder();
            break;
        case FS_DESKTOP:
            GetShellFolder("Desktop");
            return;
        case FS_FAVORITES:
            GetShellFolder("Favorites");
            return;
        case FS_TEMPNAME: {
            std::string folder = TempFolder();
            if (!folder.empty()) {
                text = FreshTempName(folder);
            }
            break;
        }
        default:
            return;
    }
    SetFullSpec(text.c_str());
    if (eSpec == FS_APPDIR) {
        m_strExtension.Empty();
        m_strFileName.Empty();
    }
}

void CFileSpec::GetShellFolder(const char* pszName) {
    std::string folder;
    if (QueryShellFolder(pszName, folder)) {
        SetFullSpec(WithTrailingSeparator(folder).c_str());
    }
}

CString CFileSpec::GetFullSpec() const { return FullPathNoExtension() + m_strExtension; }

CString CFileSpec::FullPathNoExtension() const { return m_strDrive + m_strPath + m_strFileName; }

CString CFileSpec::GetFileNameEx() const { return m_strFileName + m_strExtension; }

void CFileSpec::SetFileNameEx(const char* pszName) {
    SPathParts parts = SplitPath(pszName);
    m_strFileName = parts.strFileName.c_str();
    m_strExtension = parts.strExt.c_str();
}

CFileSpec::operator const char*() const {
    // Reassign only on a change, so the pointer handed out before stays good while the
    // parts stay the same.
    CString full = GetFullSpec();
    if (full != m_strFullSpec) {
        m_strFullSpec = full;
    }
    return m_strFullSpec;
}

int CFileSpec::Exists() const { return access(GetFullSpec(), F_OK) == 0 ? 1 : 0; }

void ChangeFileNameExt(CString& path, const char* ext) {
    SPathParts parts = SplitPath(path);
    std::string result = parts.strDrive + parts.strDir + parts.strFileName;
    if (ext != nullptr && ext[0] != '\0') {
        if (ext[0] != '.') {
            result += '.';
        }
        result += ext;
    }
    path = result.c_str();
}

char* GetFileExt(const char* path) {
    thread_local std::string t_strExt;
    t_strExt = SplitPath(path).strExt;
    return &t_strExt[0];
}

bool DoesFileExist(const char* path) {
    CFileFind finder;
    return finder.FindFile(path) != FALSE;
}

int CmpFileLastWriteTime(const char* a, const char* b) {
    CTime timeA;
    CTime timeB;
    const bool bHaveA = LastWriteTime(a, timeA);
    const bool bHaveB = LastWriteTime(b, timeB);
    if (!bHaveA || !bHaveB) {
        return static_cast<int>(bHaveA) - static_cast<int>(bHaveB);
    }
    if (timeA < timeB) {
        return -1;
    }
    return timeA > timeB ? 1 : 0;
}
