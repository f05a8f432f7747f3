#ifndef KXC_PLATFORM_INTERNAL_SHELL_FOLDERS_H_
#define KXC_PLATFORM_INTERNAL_SHELL_FOLDERS_H_

// The user's shell folders, the values that Windows keeps under the user's "Shell
// Folders" registry key, mapped to Linux:
//
//   "Desktop"    the XDG desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs in
//                $XDG_CONFIG_HOME (default ~/.config), else ~/Desktop
//   "Favorites"  ~/Favorites
//
// The home folder is $HOME, or the user's entry in the password database when HOME is
// not set. No folder is created or checked for existence.
//
// Thread safety: may be called from any thread; it reads the environment, which must not
// be changed by another thread at the same time.

#include <string>

// Stores the folder named `name` ("Desktop" or "Favorites") in `folder`, without a
// trailing '/', and returns true. Returns false and leaves `folder` alone for any other
// name, or when the home folder is unknown.
bool QueryShellFolder(const char* name, std::string& folder);

#endif  // KXC_PLATFORM_INTERNAL_SHELL_FOLDERS_H_
