#include "kxc/platform/file_find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

class CFileFindTest : public ::testing::Test {
protected:
    // A fresh folder "find/" with a.txt, b.txt, ab.log, noext and the folder sub.
    void SetUp() override {
        std::filesystem::remove_all("find");
        std::filesystem::create_directories("find/sub");
        for (const char* name : {"find/a.txt", "find/b.txt", "find/ab.log", "find/noext"}) {
            std::FILE* f = std::fopen(name, "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    void TearDown() override { std::filesystem::remove_all("find"); }

    // The names found, in order, joined by blanks; folders marked with a trailing '/'.
    static std::string Find(const char* pattern) {
        CFileFind finder;
        std::string names;
        for (BOOL bMore = finder.FindFile(pattern); bMore;) {
            bMore = finder.FindNextFile();
            names += names.empty() ? "" : " ";
            names += static_cast<const char*>(finder.GetFileName());
            names += finder.IsDirectory() ? "/" : "";
        }
        return names;
    }
};

TEST_F(CFileFindTest, WildCardsInTheLastComponent) {
    struct Case {
        const char* pattern;
        const char* found;
    } cases[] = {
        {"find/*.txt", "a.txt b.txt"},
        {"find/?.txt", "a.txt b.txt"},
        {"find/a*", "a.txt ab.log"},
        {"find/*b*", "ab.log b.txt sub/"},
        {"find/*.*", "./ ../ a.txt ab.log b.txt noext sub/"},  // "*.*" matches every name
        {"find/*", "./ ../ a.txt ab.log b.txt noext sub/"},
        {"find/a.tx?", "a.txt"},
        {"find/??", "../"},    // dots are names too
        {"find/*.TXT", ""},    // case-sensitive
        {"find/sub", "sub/"},  // no wild cards: the entry itself, folders too
        {"find/missing", ""},
        {"find/", ""},
        {"nofolder/*", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(c.pattern), c.found) << c.pattern;
    }
}

TEST_F(CFileFindTest, EntriesDescribeThemselves) {
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(::utime("find/b.txt", &times), 0);

    CFileFind finder;
    CTime time;
    ASSERT_TRUE(finder.FindFile("find/b*"));
    EXPECT_EQ(finder.GetFileName(), "");  // nothing until FindNextFile
    EXPECT_FALSE(finder.GetLastWriteTime(time));
    EXPECT_FALSE(finder.FindNextFile());  // b.txt is the only match
    EXPECT_EQ(finder.GetFileName(), "b.txt");
    EXPECT_EQ(finder.GetFilePath(), "find/b.txt");
    EXPECT_FALSE(finder.IsDirectory());
    EXPECT_FALSE(finder.IsDots());
    ASSERT_TRUE(finder.GetLastWriteTime(time));
    EXPECT_EQ(time.GetTime(), 1000000000);
    EXPECT_FALSE(finder.FindNextFile());  // past the end: stays on the last entry
    EXPECT_EQ(finder.GetFileName(), "b.txt");

    ASSERT_TRUE(finder.FindFile("find/.*"));
    finder.FindNextFile();
    EXPECT_TRUE(finder.IsDots());
    EXPECT_TRUE(finder.IsDirectory());
    finder.Close();
    EXPECT_EQ(finder.GetFilePath(), "");
}

}  // namespace
