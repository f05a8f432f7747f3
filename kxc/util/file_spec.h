#ifndef KXC_UTIL_FILE_SPEC_H_
#define KXC_UTIL_FILE_SPEC_H_

// CFileSpec: a file specification kept as four parts, drive, folder path, file name and
// extension, built from a text or from a well-known place of the machine.
//
// Splitting follows the Windows C library's rules on every platform, for both '/' and '\'
// as separators, so "C:\Games\Data\map01.dat" and "/srv/data/map01.dat" both split:
//   Drive()     "C:" when the text's second character is ':', else empty
//   Path()      up to and including the last separator ("\Games\Data\", "/srv/data/")
//   FileName()  the rest up to its last '.' ("map01")
//   Extension() from that '.' on (".dat"), empty when the name has no '.'
// Joining is plain concatenation, so GetFullSpec gives back exactly the text that was
// split. No part is cut to a length limit.
//
// Well-known places (FS_BUILTINS), as mapped to Linux by kxc/platform/system_folders.h:
//   FS_APPFILE     the executable of this process (/proc/self/exe, links resolved)
//   FS_APPDIR      its folder, with a trailing '/' (file name and extension empty)
//   FS_WINDOWSDIR  "/usr/share/"
//   FS_SYSTEMDIR   "/usr/lib/"
//   FS_TEMPDIR     $TMPDIR (when set) or "/tmp", with a trailing '/'
//   FS_DESKTOP     the user's XDG desktop folder (XDG_DESKTOP_DIR in user-dirs.dirs, else
//                  ~/Desktop), with a trailing '/'
//   FS_FAVORITES   ~/Favorites/
//   FS_TEMPNAME    a new name in the temporary folder: "~" and 12 random letters and
//                  digits, of a file that does not exist at the time of the call. The file
//                  is not created; a caller that must not meet another creator opens it
//                  with exclusive creation.
// A folder place ends in exactly one separator whether or not the system's text had one.
// Any other value, 0 included, and a place that cannot be resolved (an unreadable
// executable link, no home folder) give an empty specification.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time. The
// free functions may be called from any thread.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"

class KXC_API CFileSpec {
public:
    enum FS_BUILTINS {
        FS_APPFILE = 1,
        FS_APPDIR = 2,
        FS_WINDOWSDIR = 3,
        FS_SYSTEMDIR = 4,
        FS_TEMPDIR = 5,
        FS_DESKTOP = 6,
        FS_FAVORITES = 7,
        FS_TEMPNAME = 8,
    };

    // The place eSpec; the default (0) is the empty specification.
    CFileSpec(FS_BUILTINS eSpec = static_cast<FS_BUILTINS>(0));  // NOLINT: implicit by design
    // The split of pszSpec; null splits as an empty text.
    CFileSpec(const char* pszSpec);  // NOLINT: implicit by design

    void SetFullSpec(FS_BUILTINS eSpec);
    void SetFullSpec(const char* pszSpec);

    // The parts themselves, for reading and writing.
    CString& Drive() { return m_strDrive; }
    CString& Path() { return m_strPath; }
    CString& FileName() { return m_strFileName; }
    CString& Extension() { return m_strExtension; }

    // drive + path + file name + extension.
    CString GetFullSpec() const;
    // drive + path + file name.
    CString FullPathNoExtension() const;
    // file name + extension.
    CString GetFileNameEx() const;
    // Splits pszName and takes only its file name and extension; drive and path stay.
    void SetFileNameEx(const char* pszName);

    // GetFullSpec as text. The text stays valid until the parts next change (through any
    // member, the part references included) or the object is destroyed; asking again
    // while the parts are unchanged gives the same pointer.
    operator const char*() const;  // NOLINT: implicit by design

    // 1 when something (a file or a folder) exists under GetFullSpec, else 0.
    int Exists() const;

private:
    void Initialise();
    void Initialise(FS_BUILTINS eSpec);
    void GetShellFolder(const char* pszName);

    CString m_strDrive;
    CString m_strPath;
    CString m_strFileName;
    CString m_strExtension;
    mutable CString m_strFullSpec;  // storage behind operator const char*
};

// Replaces path's extension with ext: "x\a.dat" with "bak" or ".bak" gives "x\a.bak"; a
// dot is put in front of an extension without one; an empty or null ext leaves the name
// without extension.
KXC_API void ChangeFileNameExt(CString& path, const char* ext);

// The extension of path with its dot (".c" for "a.b.c"), or an empty text. The text lives
// in a buffer of the calling thread and stays valid until that thread's next call.
KXC_API char* GetFileExt(const char* path);

// True when a CFileFind search for path finds at least one entry: a file or a folder of
// that name, or anything that matches a pattern with wild cards ('*', '?').
// REQUIRES: path is not null.
KXC_API bool DoesFileExist(const char* path);

// -1 when a was last written before b, 1 when after, 0 when in the same second. Each time
// is that of the first entry a CFileFind search for the name finds. A file that cannot be
// found counts as older than every file that exists (so a missing a against an existing b
// gives -1), and two missing files give 0.
KXC_API int CmpFileLastWriteTime(const char* a, const char* b);

#endif  // KXC_UTIL_FILE_SPEC_H_
