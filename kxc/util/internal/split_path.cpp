/*
 * Splits a path into drive, folder, name and extension by index arithmetic on one copy of the
 * text, and appends a folder separator on request.
 */
#include "kxc/util/internal/split_path.h"

#include <cstring>

namespace {

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

}  // namespace

SPathParts SplitPath(const char* path) {
    SPathParts parts;
    if (path == nullptr) {
        return parts;
    }
    std::string rest = path;
    // "C:" is taken only when ':' is the second character, so "C:x" gives drive "C:" and name "x".
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.strDrive = rest.substr(0, 2);
        rest.erase(0, 2);
    }
    size_t nameStart = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (IsSeparator(rest[i])) {
            nameStart = i + 1;
        }
    }
    parts.strDir = rest.substr(0, nameStart);
    size_t dot = rest.rfind('.');
    // A dot inside the folder part does not start an extension: "a.b/c" gives the name "c" and an
    // empty extension.
    if (dot == std::string::npos || dot < nameStart) {
        dot = rest.size();
    }
    parts.strFileName = rest.substr(nameStart, dot - nameStart);
    parts.strExt = rest.substr(dot);
    return parts;
}

std::string WithTrailingSeparator(std::string folder) {
    if (!folder.empty() && !IsSeparator(folder.back())) {
        folder += '/';
    }
    return folder;
}
