#ifndef KXC_PLATFORM_FILE_FIND_H_
#define KXC_PLATFORM_FILE_FIND_H_

// CFileFind: lists the entries of one folder whose names match a pattern.
//
// FindFile(pattern) takes a path whose last component may hold the wild cards `*` (any
// run of characters, also none) and `?` (exactly one character); "*.*" matches every
// name, as "*" does. The folder part (everything up to the last '/') is used as given;
// without one, the current folder is searched. Names match case-sensitively, and "." and
// ".." are listed when the pattern matches them. A pattern without wild cards finds the
// one entry of that name, a folder included.
//
// FindFile takes a snapshot of the matching names, sorted by byte value; the walk then
// goes through FindNextFile, which must be called before the first entry can be read:
//
//   CFileFind finder;
//   BOOL bMore = finder.FindFile("logs/*.txt");
//   while (bMore) {
//       bMore = finder.FindNextFile();
//       ... finder.GetFileName() ...
//   }
//
// The entry getters describe the entry that FindNextFile last moved to; before that, or
// after Close, they give empty texts and FALSE. Attributes (folder or not, last-write
// time) are read when FindNextFile reaches the entry; an entry that vanished meanwhile
// reports FALSE from GetLastWriteTime.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include <ctime>
#include <vector>

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/time_value.h"
#include "kxc/platform/win_types.h"

class KXC_API CFileFind : public CObject {
public:
    CFileFind() = default;
    ~CFileFind() noexcept(false) override;

    // Starts a search for pstrName ("*.*" when null); returns TRUE when at least one entry
    // matches. A folder that cannot be read matches nothing. dwUnused is ignored.
    BOOL FindFile(LPCTSTR pstrName = nullptr, DWORD dwUnused = 0);
    // Moves to the next match; returns TRUE when yet another match follows it, FALSE when
    // it is the last one (or there was none to move to).
    BOOL FindNextFile();
    // Ends the search and drops the snapshot.
    void Close();

    // The entry's name ("map01.dat") and path (the search's folder part + the name).
    CString GetFileName() const;
    CString GetFilePath() const;
    BOOL GetLastWriteTime(CTime& refTime) const;
    BOOL IsDirectory() const;
    // TRUE for the entries "." and "..".
    BOOL IsDots() const;

private:
    struct CEntry {
        CString strName;
        bool bExists = false;  // attributes read by FindNextFile
        bool bDirectory = false;
        time_t lastWrite = 0;
    };

    const CEntry* Current() const;

    CString m_strRoot;  // folder part of the search, with its trailing '/', or empty
    std::vector<CEntry> m_entries;
    int m_nCurrent = -1;
};

#endif  // KXC_PLATFORM_FILE_FIND_H_
