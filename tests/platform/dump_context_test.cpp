/*
 * Checks that CDumpContext writes strings, CStrings, signed and unsigned integers and pointers as
 * text into a CFile, here a CMemFile over a fixed block.
 */
#include "kxc/platform/dump_context.h"

#include <gtest/gtest.h>

#include <string>

#include "kxc/platform/cstring.h"
#include "kxc/platform/mem_file.h"

namespace {

TEST(CDumpContext, WritesTextNumbersAndPointers) {
    BYTE block[128] = {};
    CMemFile file(block, sizeof block - 1);  // the last byte stays a terminator
    CDumpContext dc(&file);
    CString name("mutex");
    dc << "name='" << name << "' " << -12 << ' ' << 4000000000u << ' ' << -3L << ' '
       << static_cast<const void*>(reinterpret_cast<void*>(0x1f0)) << '\n';
    dc << static_cast<const char*>(nullptr);  // writes nothing
    dc.Flush();
    EXPECT_STREQ(reinterpret_cast<char*>(block), "name='mutex' -12 4000000000 -3 0x1f0\n");
}

TEST(CDumpContext, AFullMemoryFileCutsTheText) {
    BYTE block[6] = {'#', '#', '#', '#', '#', '#'};
    CMemFile file(block, 4);
    CDumpContext dc(&file);
    // The file holds four bytes, so only "abc1" lands and the rest of the number is lost; the last
    // two bytes of the block keep their marker.
    dc << "abc" << 12345;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), "abc1##");
}

}  // namespace
