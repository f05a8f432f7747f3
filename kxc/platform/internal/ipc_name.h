#ifndef KXC_PLATFORM_INTERNAL_IPC_NAME_H_
#define KXC_PLATFORM_INTERNAL_IPC_NAME_H_

// Names of objects that the processes of one user share (POSIX shared-memory objects).
//
// "/kxc-<euid>[-<namespace>]-[<kind>-]<escaped name>": every byte of the name outside
// [A-Za-z0-9._] becomes %XX, so no name can reach outside the shared-memory namespace and
// '-' never occurs in an escaped part (the parts cannot be confused); a name longer than
// the limit keeps a readable head and ends in a hash of the whole. The effective user id
// keeps users apart. KXC_IPC_NAMESPACE, when set, adds its value (test programs set it so
// that concurrent runs do not meet). The kind keeps objects of different kinds with the
// same name apart (a mutex named like a memory block).

#include <string>

// The POSIX name of the object `name` of the given kind (null or "" for none).
std::string KXIpcName(const char* name, const char* kind);

// True when the open object fd belongs to the effective user and no one else may read or
// write it. An object we did not create must be ours alone; anything else may have been
// planted. Sets errno (EACCES, or fstat's) when false.
bool KXIsPrivateIpcObject(int fd);

#endif  // KXC_PLATFORM_INTERNAL_IPC_NAME_H_
