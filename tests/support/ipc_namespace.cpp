/*
 * Gives each test process its own KXC_IPC_NAMESPACE and builds the /dev/shm path of a named block
 * under it.
 */
#include "tests/support/ipc_namespace.h"

#include <stdlib.h>
#include <unistd.h>

const std::string& UsePrivateIpcNamespace() {
    // The static initialiser runs once, so every call returns the first value. A non-empty
    // inherited value is kept so that child processes share their parent's blocks; pid 4321 gives
    // "test4321".
    static const std::string value = [] {
        const char* existing = getenv("KXC_IPC_NAMESPACE");
        if (existing != nullptr && *existing != '\0') {
            return std::string(existing);
        }
        std::string mine = "test" + std::to_string(static_cast<long>(getpid()));
        setenv("KXC_IPC_NAMESPACE", mine.c_str(), 1);
        return mine;
    }();
    return value;
}

std::string SharedMemoryPath(const char* name) {
    // Test names and namespaces use only characters that the library keeps as they are.
    return "/dev/shm/kxc-" + std::to_string(static_cast<unsigned long>(geteuid())) + "-" +
           UsePrivateIpcNamespace() + "-" + name;
}
