#include "kxc/platform/file_find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// True when name matches pattern, where '*' stands for any run of characters and '?' for
// one. On a mismatch after a '*', the '*' is retried one character further on; only the
// latest '*' needs retrying, so this runs in O(pattern x name) at worst.
bool WildMatch(const char* pattern, const char* name) {
    const char* pStar = nullptr;
    const char* pResume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            pStar = pattern++;
            pResume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (pStar != nullptr) {
            pattern = pStar + 1;
            name = ++pResume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

}  // namespace

CFileFind::~CFileFind() noexcept(false) {}

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD) {
    Close();
    CString strSearch(pstrName != nullptr ? pstrName : "*.*");
    int nSlash = strSearch.ReverseFind('/');
    m_strRoot = strSearch.Left(nSlash + 1);
    CString strPattern = strSearch.Mid(nSlash + 1);
    if (strPattern == "*.*") {
        strPattern = "*";
    }
    if (strPattern.IsEmpty()) {
        return FALSE;
    }

    if (strPattern.Find('*') < 0 && strPattern.Find('?') < 0) {
        // A plain name: the entry itself, if it is there (even in a folder we cannot list).
        struct stat st;
        if (::lstat(strSearch, &st) == 0) {
            m_entries.push_back(CEntry{strPattern});
        }
        return !m_entries.empty();
    }

    DIR* pDir = ::opendir(m_strRoot.IsEmpty() ? "." : static_cast<const char*>(m_strRoot));
    if (pDir == nullptr) {
        return FALSE;
    }
    while (const struct dirent* pEntry = ::readdir(pDir)) {
        if (WildMatch(strPattern, pEntry->d_name)) {
            m_entries.push_back(CEntry{pEntry->d_name});
        }
    }
    ::closedir(pDir);
    // readdir's order is the file system's; sorting makes "the first match" well defined.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const CEntry& a, const CEntry& b) { return a.strName < b.strName; });
    return !m_entries.empty();
}

BOOL CFileFind::FindNextFile() {
    if (m_nCurrent + 1 >= static_cast<int>(m_entries.size())) {
        return FALSE;
    }
    CEntry& entry = m_entries[++m_nCurrent];
    // Attributes of the target for a symbolic link; of the link itself when it dangles.
    struct stat st;
    CString strPath = m_strRoot + entry.strName;
    entry.bExists = ::stat(strPath, &st) == 0 || ::lstat(strPath, &st) == 0;
    if (entry.bExists) {
        entry.bDirectory = S_ISDIR(st.st_mode);
        entry.lastWrite = st.st_mtime;
    }
    return m_nCurrent + 1 < static_cast<int>(m_entries.size());
}

void CFileFind::Close() {
    m_strRoot.Empty();
    m_entries.clear();
    m_nCurrent = -1;
}

const CFileFind::CEntry* CFileFind::Current() const {
    return m_nCurrent >= 0 ? &m_entries[m_nCurrent] : nullptr;
}

CString CFileFind::GetFileName() const {
    return Current() != nullptr ? Current()->strName : CString();
}

CString CFileFind::GetFilePath() const {
    return Current() != nullptr ? m_strRoot + Current()->strName : CString();
}

BOOL CFileFind::GetLastWriteTime(CTime& refTime) const {
    if (Current() == nullptr || !Current()->bExists) {
        return FALSE;
    }
    refTime = CTime(Current()->lastWrite);
    return TRUE;
}

BOOL CFileFind::IsDirectory() const { return Current() != nullptr && Current()->bDirectory; }

BOOL CFileFind::IsDots() const {
    return Current() != nullptr && (Current()->strName == "." || Current()->strName == "..");
}
