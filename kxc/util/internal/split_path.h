#ifndef KXC_UTIL_INTERNAL_SPLIT_PATH_H_
#define KXC_UTIL_INTERNAL_SPLIT_PATH_H_

// Splitting a path into drive, folder, file name and extension, by the rules of the
// Windows C library's path splitter, on every platform:
// - drive: the first two characters when the second is ':' ("C:"), else empty;
// - folder: from there up to and including the last '/' or '\', else empty;
// - extension: from the last '.' after the folder to the end, else empty;
// - file name: what lies between folder and extension.
// drive + folder + file name + extension always gives back the whole text: no part is
// cut to a length limit. A null text splits as an empty one.

#include <string>

struct SPathParts {
    std::string strDrive;
    std::string strDir;
    std::string strFileName;
    std::string strExt;
};

SPathParts SplitPath(const char* path);

// `folder` with one path separator at its end: '/' appended unless it already ends in
// '/' or '\'. An empty text stays empty.
std::string WithTrailingSeparator(std::string folder);

#endif  // KXC_UTIL_INTERNAL_SPLIT_PATH_H_
