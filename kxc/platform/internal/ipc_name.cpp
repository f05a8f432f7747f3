/*
 * Builds per-user names for shared-memory objects and checks the ownership of objects that have
 * been opened. KXIpcName joins a prefix, the effective uid, an optional namespace, the kind and
 * the name, escaping every free-form part with AppendEscaped. KXIsPrivateIpcObject uses fstat to
 * check the owner and the permission bits.
 */
#include "kxc/platform/internal/ipc_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void AppendEscaped(const char* text, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then the low nibble: '-' becomes "%2D".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

std::string KXIpcName(const char* name, const char* kind) {
    constexpr size_t kMaxName = 200;
    std::string out = "/kxc-" + std::to_string(static_cast<unsigned long>(geteuid()));
    const char* ns = getenv("KXC_IPC_NAMESPACE");
    if (ns != nullptr && *ns != '\0') {
        out += '-';
        AppendEscaped(ns, out);
    }
    out += '-';
    if (kind != nullptr && *kind != '\0') {
        AppendEscaped(kind, out);
        out += '-';
    }
    AppendEscaped(name, out);
    if (out.size() > kMaxName) {
        // Keep a readable head and make the rest unique with a 64-bit FNV-1a hash.
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : out) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        char tail[20];
        snprintf(tail, sizeof(tail), "#%016llx", static_cast<unsigned long long>(hash));
        // The hash covers the whole uncut name; a 183-byte head plus the 17-character tail ('#'
        // and 16 hex digits) gives exactly kMaxName bytes.
        out.resize(kMaxName - 17);
        out += tail;
    }
    return out;
}

bool KXIsPrivateIpcObject(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    // Any group or other permission bit counts as shared; EACCES tells the caller why the check
    // failed.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}
