// Splitting of file specifications. The input up to its first zero byte is the text to
// split, the rest (up to the next zero byte) a name for SetFileNameEx.
//
// Checked beyond the sanitizers: the parts join back to exactly the text that was split,
// the drive is empty or two characters ending in ':', the path is empty or ends in a
// separator, the extension is empty or starts with '.', and the file name and extension
// hold no separator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxc/util/file_spec.h"
#include "fuzz/fuzz_check.h"

namespace {

bool HasSeparator(const CString& s) {
    return strchr(s, '/') != nullptr || strchr(s, '\\') != nullptr;
}

void CheckParts(CFileSpec& spec, const std::string& text) {
    FUZZ_CHECK(std::string(static_cast<const char*>(spec.GetFullSpec())) == text);
    FUZZ_CHECK(std::string(static_cast<const char*>(spec)) == text);
    const CString& drive = spec.Drive();
    FUZZ_CHECK(drive.GetLength() == 0 || (drive.GetLength() == 2 && drive[1] == ':'));
    const CString& path = spec.Path();
    FUZZ_CHECK(path.GetLength() == 0 || path[path.GetLength() - 1] == '/' ||
          path[path.GetLength() - 1] == '\\');
    FUZZ_CHECK(spec.Extension().GetLength() == 0 || spec.Extension()[0] == '.');
    FUZZ_CHECK(!HasSeparator(spec.FileName()) && !HasSeparator(spec.Extension()));
    FUZZ_CHECK(std::string(static_cast<const char*>(spec.FullPathNoExtension())) +
              static_cast<const char*>(spec.Extension()) ==
          text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string text = input.substr(0, cut);
    std::string name = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    name = name.substr(0, name.find('\0'));

    CFileSpec spec(text.c_str());
    CheckParts(spec, text);

    // A new file name keeps drive and path; its own drive and folder are dropped.
    const std::string prefix = std::string(static_cast<const char*>(spec.Drive())) +
                               static_cast<const char*>(spec.Path());
    spec.SetFileNameEx(name.c_str());
    CFileSpec named(name.c_str());
    const std::string expected = prefix + static_cast<const char*>(named.GetFileNameEx());
    CheckParts(spec, expected);
    return 0;
}
