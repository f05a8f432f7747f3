#ifndef KXC_TESTS_SUPPORT_IPC_NAMESPACE_H_
#define KXC_TESTS_SUPPORT_IPC_NAMESPACE_H_

// Gives the calling test program shared-memory names of its own.
//
// Shared memory blocks of one user meet by name, and test programs (and several
// checkouts) run at the same time. UsePrivateIpcNamespace sets KXC_IPC_NAMESPACE to a
// value unique to this process, unless it is set already; child processes inherit it.
// Call it before the first block is created, while the program has one thread.

#include <string>

// Sets the namespace if needed and returns it.
const std::string& UsePrivateIpcNamespace();

// Where a block named `name` lives in the file system ("/dev/shm/kxc-..."), under the
// namespace above.
std::string SharedMemoryPath(const char* name);

#endif  // KXC_TESTS_SUPPORT_IPC_NAMESPACE_H_
