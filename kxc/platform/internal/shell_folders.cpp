/*
 * Turns the names "Desktop" and "Favorites" into folder paths for the current user.
 * QueryShellFolder finds the home folder with HomeFolder. For "Desktop" it then asks ReadUserDir
 * for XDG_DESKTOP_DIR and falls back to home + "/Desktop". Trailing slashes are trimmed before the
 * path is stored.
 */
#include "kxc/platform/internal/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// An empty HOME counts as unset. The fallback reads the caller's password entry with the reentrant
// getpwuid_r into a 4096-byte buffer, and fails when there is no entry or its home field is empty.
bool HomeFolder(std::string& home) {
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] != '\0') {
        home = env;
        return true;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return false;
    }
    home = found->pw_dir;
    return true;
}

// The value of `key` in user-dirs.dirs, expanded: the file holds shell assignments such as
// XDG_DESKTOP_DIR="$HOME/Desktop", where a value is "$HOME" followed by a path, or an
// absolute path, with backslash escapes. Anything else is ignored, as the XDG tools do.
bool ReadUserDir(const std::string& home, const char* key, std::string& folder) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. When the file cannot be opened, the first getline
    // fails and the function returns false.
    std::string file = (config != nullptr && config[0] == '/') ? config : home + "/.config";
    std::ifstream in(file + "/user-dirs.dirs");
    const std::string prefix = std::string(key) + "=\"";
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (size_t i = start + prefix.size(); i < line.size(); ++i) {
            // A backslash takes the next character as it is; a backslash at the very end of the
            // line is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A value without its closing quote is skipped.
        if (!closed) {
            continue;
        }
        // "$HOME" must end the value or be followed by '/'. With home "/home/u", "$HOME/Desk"
        // gives "/home/u/Desk", while "$HOMEX" matches neither branch.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            folder = home + value.substr(5);
            found = true;  // a later assignment wins, as when the shell reads the file
        } else if (!value.empty() && value[0] == '/') {
            folder = value;
            found = true;
        }
    }
    return found;
}

}  // namespace

bool QueryShellFolder(const char* name, std::string& folder) {
    if (name == nullptr) {
        return false;
    }
    const bool desktop = std::strcmp(name, "Desktop") == 0;
    if (!desktop && std::strcmp(name, "Favorites") != 0) {
        return false;
    }
    std::string home;
    if (!HomeFolder(home)) {
        return false;
    }
    std::string result;
    if (!desktop) {
        result = home + "/Favorites";
    } else if (!ReadUserDir(home, "XDG_DESKTOP_DIR", result)) {
        result = home + "/Desktop";
    }
    // A lone "/" is kept; "/home/u/Desktop//" becomes "/home/u/Desktop".
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    folder = result;
    return true;
}
