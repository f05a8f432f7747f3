/*
 * Tests CFileSpec, which splits a path into drive, folder, name and extension and joins them back,
 * and also builds specs for built-in folders such as the program's folder, the temporary folder
 * and the shell folders. It also tests the free helpers for extensions, existence and write times.
 * The tests make files and folders in the working directory and change environment variables
 * through ScopedEnv. Folder specs must end in exactly one '/'.
 */
#include "kxc/util/file_spec.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// One row of the split table: the input text and the four parts it must give, with an empty part
// written as "".
struct SplitCase {
    const char* text;
    const char* drive;
    const char* path;
    const char* name;
    const char* ext;
};

TEST(FileSpec, SplitsBothSeparatorStylesAndJoinsBackExactly) {
    const SplitCase cases[] = {
        {"C:\\Games\\Data\\map01.dat", "C:", "\\Games\\Data\\", "map01", ".dat"},
        {"/srv/data/map01.dat", "", "/srv/data/", "map01", ".dat"},
        {"C:/mixed\\seps/a.b.c", "C:", "/mixed\\seps/", "a.b", ".c"},
        {"readme", "", "", "readme", ""},
        // A dot in a folder name is not an extension.
        {"dir.v2/name", "", "dir.v2/", "name", ""},
        {"dir.v2\\name", "", "dir.v2\\", "name", ""},
        // A leading dot starts the extension, as the C library's splitter has it.
        {".profile", "", "", "", ".profile"},
        {"C:", "C:", "", "", ""},
        {"/", "", "/", "", ""},
        {"", "", "", "", ""},
    };
    // Each row is also joined back by GetFullSpec and must give the input unchanged, so the parts
    // keep every separator. For example, "C:/mixed\seps/a.b.c" keeps its mixed folder text, and
    // only the last dot starts the extension.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        CFileSpec spec(c.text);
        EXPECT_STREQ(spec.Drive(), c.drive);
        EXPECT_STREQ(spec.Path(), c.path);
        EXPECT_STREQ(spec.FileName(), c.name);
        EXPECT_STREQ(spec.Extension(), c.ext);
        EXPECT_STREQ(spec.GetFullSpec(), c.text);
    }

    CFileSpec spec("C:\\Games\\Data\\map01.dat");
    EXPECT_STREQ(spec.FullPathNoExtension(), "C:\\Games\\Data\\map01");
    EXPECT_STREQ(spec.GetFileNameEx(), "map01.dat");
}

TEST(FileSpec, SetFileNameExKeepsDriveAndPath) {
    CFileSpec spec("D:\\a\\old.dat");
    spec.SetFileNameEx("C:\\other\\new.txt");
    EXPECT_STREQ(spec.GetFullSpec(), "D:\\a\\new.txt");
    spec.SetFileNameEx("plain");
    EXPECT_STREQ(spec.GetFullSpec(), "D:\\a\\plain");
}

// The text from the conversion must be the same storage while the parts are unchanged, and a write
// through the reference from Extension must show in the next conversion.
TEST(FileSpec, TextPointerStaysValidUntilThePartsChange) {
    CFileSpec spec("/a/b.c");
    const char* first = spec;
    EXPECT_STREQ(first, "/a/b.c");
    EXPECT_EQ(static_cast<const char*>(spec), first);  // unchanged parts, same storage
    EXPECT_STREQ(first, "/a/b.c");

    spec.Extension() = ".d";  // a change through a part reference is seen
    EXPECT_STREQ(static_cast<const char*>(spec), "/a/b.d");
}

TEST(FileSpec, EmptyAndExists) {
    CFileSpec empty;
    EXPECT_STREQ(empty.GetFullSpec(), "");
    EXPECT_EQ(empty.Exists(), 0);
    EXPECT_STREQ(CFileSpec(static_cast<CFileSpec::FS_BUILTINS>(99)).GetFullSpec(), "");

    std::ofstream("exists_probe.txt") << "x";
    mkdir("exists_folder", 0700);
    EXPECT_EQ(CFileSpec("exists_probe.txt").Exists(), 1);
    EXPECT_EQ(CFileSpec("exists_folder").Exists(), 1);
    EXPECT_EQ(CFileSpec("exists_missing.txt").Exists(), 0);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Records the old value, or that there was none, before setting the variable or, for a null
    // value, removing it, so the destructor can restore the exact prior state.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_bHadOld = old != nullptr;
        if (m_bHadOld) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_bHadOld) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_bHadOld = false;
};

std::string Cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST(FileSpec, ProgramFileAndFolder) {
    char exe[PATH_MAX];
    // readlink does not end the text with a null, so one byte is kept free and cb places the
    // terminator.
    ssize_t cb = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(cb, 0);
    exe[cb] = '\0';
    std::string exePath = exe;

    EXPECT_EQ(std::string(CFileSpec(CFileSpec::FS_APPFILE).GetFullSpec()), exePath);
    CFileSpec dir(CFileSpec::FS_APPDIR);
    EXPECT_STREQ(dir.FileName(), "");
    EXPECT_STREQ(dir.Extension(), "");
    // The program folder is the program file's path up to and including its last '/'; for example,
    // /opt/t/run gives /opt/t/.
    EXPECT_EQ(std::string(dir.GetFullSpec()), exePath.substr(0, exePath.rfind('/') + 1));
}

TEST(FileSpec, FoldersEndInExactlyOneSeparator) {
    // The system texts come without a separator: one is added.
    EXPECT_STREQ(CFileSpec(CFileSpec::FS_WINDOWSDIR).GetFullSpec(), "/usr/share/");
    EXPECT_STREQ(CFileSpec(CFileSpec::FS_SYSTEMDIR).GetFullSpec(), "/usr/lib/");
    // The temporary folder, with and without a separator in the environment.
    for (const char* tmpdir : {"/var/tmp/kx", "/var/tmp/kx/"}) {
        SCOPED_TRACE(tmpdir);
        ScopedEnv env("TMPDIR", tmpdir);
        EXPECT_STREQ(CFileSpec(CFileSpec::FS_TEMPDIR).GetFullSpec(), "/var/tmp/kx/");
    }
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_STREQ(CFileSpec(CFileSpec::FS_TEMPDIR).GetFullSpec(), "/tmp/");
}

// HOME points at a folder under the working directory and XDG_CONFIG_HOME is removed, so the
// user-dirs file is taken from HOME/.config. Any file left from an earlier run is removed first,
// so the first desktop check sees the default.
TEST(FileSpec, ShellFoldersFollowXdgAndHome) {
    const std::string home = Cwd() + "/home";
    const std::string config = home + "/.config";
    mkdir(home.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    ScopedEnv envHome("HOME", home.c_str());
    ScopedEnv envConfig("XDG_CONFIG_HOME", nullptr);
    std::remove((config + "/user-dirs.dirs").c_str());

    EXPECT_EQ(std::string(CFileSpec(CFileSpec::FS_FAVORITES).GetFullSpec()), home + "/Favorites/");
    // Without user-dirs.dirs the desktop is ~/Desktop.
    EXPECT_EQ(std::string(CFileSpec(CFileSpec::FS_DESKTOP).GetFullSpec()), home + "/Desktop/");

    struct Case {
        const char* line;
        std::string expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"", home + "/Schreib tisch/"},
        {"  XDG_DESKTOP_DIR=\"/data/desk/\"", "/data/desk/"},
        {"XDG_DESKTOP_DIR=\"$HOME\"", home + "/"},
        // Relative paths are not allowed in the file: the default stands.
        {"XDG_DESKTOP_DIR=\"desk\"", home + "/Desktop/"},
    };
    // Each row rewrites the file with a comment line, an unrelated entry and the desktop line.
    // Leading blanks are skipped, $HOME is replaced by HOME's value, and a relative path leaves
    // the default in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(config + "/user-dirs.dirs")
            << "# written by a test\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
            << c.line << "\n";
        EXPECT_EQ(std::string(CFileSpec(CFileSpec::FS_DESKTOP).GetFullSpec()), c.expected);
    }
}

TEST(FileSpec, TempNameIsFreshAndInTheTemporaryFolder) {
    // TMPDIR is the working directory with no trailing separator, so the folder part must gain
    // one.
    ScopedEnv env("TMPDIR", Cwd().c_str());
    CFileSpec first(CFileSpec::FS_TEMPNAME);
    CFileSpec second(CFileSpec::FS_TEMPNAME);
    EXPECT_EQ(std::string(first.Path()), Cwd() + "/");
    // The name must start with '~' and be 13 characters long. Two specs made in a row must differ,
    // and making one creates no file.
    EXPECT_EQ(std::string(first.FileName()).substr(0, 1), "~");
    EXPECT_EQ(first.FileName().GetLength(), 13);
    EXPECT_STRNE(first.GetFullSpec(), second.GetFullSpec());
    EXPECT_EQ(first.Exists(), 0);  // a name only: nothing is created
}

// The new extension replaces only the last one, given with or without its dot. An empty or null
// extension removes it, and a dot in a folder name is never taken as an extension.
TEST(FileHelpers, ChangeFileNameExt) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"x\\a.dat", "bak", "x\\a.bak"},
        {"x\\a.dat", ".bak", "x\\a.bak"},
        {"C:\\x\\a", "bak", "C:\\x\\a.bak"},
        {"x/a.tar.gz", "zip", "x/a.tar.zip"},
        {"dir.v2/name", "txt", "dir.v2/name.txt"},
        {"x/a.dat", "", "x/a"},
        {"x/a.dat", nullptr, "x/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CString path = c.path;
        ChangeFileNameExt(path, c.ext);
        EXPECT_STREQ(path, c.expected);
    }
}

TEST(FileHelpers, GetFileExt) {
    EXPECT_STREQ(GetFileExt("a.b.c"), ".c");
    EXPECT_STREQ(GetFileExt("abc"), "");
    EXPECT_STREQ(GetFileExt("C:\\dir.v2\\abc"), "");
    EXPECT_STREQ(GetFileExt("/srv/map01.dat"), ".dat");
}

// The wildcards * and ? are matched against the folder's entries; a missing folder gives false.
TEST(FileHelpers, DoesFileExist) {
    mkdir("find_me", 0700);
    std::ofstream("find_me/map01.dat") << "x";
    EXPECT_TRUE(DoesFileExist("find_me/map01.dat"));
    EXPECT_TRUE(DoesFileExist("find_me"));  // a folder counts
    EXPECT_TRUE(DoesFileExist("find_me/*.dat"));
    EXPECT_TRUE(DoesFileExist("find_me/map0?.dat"));
    EXPECT_FALSE(DoesFileExist("find_me/*.txt"));
    EXPECT_FALSE(DoesFileExist("find_me/missing.dat"));
    EXPECT_FALSE(DoesFileExist("no_such_folder/map01.dat"));
}

void SetWriteTime(const char* path, time_t seconds) {
    std::ofstream(path) << "x";
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path, times), 0);
}

// newer.txt and same.txt get the same write time and must compare equal. A missing file counts as
// older than any existing file, and two missing files compare equal.
TEST(FileHelpers, CmpFileLastWriteTime) {
    SetWriteTime("older.txt", 1000000000);
    SetWriteTime("newer.txt", 1000000100);
    SetWriteTime("same.txt", 1000000100);
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"older.txt", "older.txt", 0},
        {"older.txt", "newer.txt", -1},
        {"newer.txt", "older.txt", 1},
        {"newer.txt", "same.txt", 0},
        // A missing file is older than any existing one.
        {"missing.txt", "older.txt", -1},
        {"older.txt", "missing.txt", 1},
        {"missing.txt", "missing2.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CmpFileLastWriteTime(c.a, c.b), c.expected);
    }
}

}  // namespace
