#ifndef KXC_CLIENT_MACHINES_H_
#define KXC_CLIENT_MACHINES_H_

// CMachines: a list of machine ids (the ids the server gives each client; 1 is the server),
// for host code that addresses or remembers a group of machines. The library creates none.
//
// It is a CDWordArray and adds nothing to its virtual table: adding, removing, indexing,
// GetSize, the automatic growth step and Serialize (the element count in the archive's
// count encoding, then each id as 4 little-endian bytes) are the array's.
//
// Thread safety: distinct objects safe; one list must be guarded by its users.
// Ownership: a plain value; the list owns its storage.

#include "kxc/platform/array.h"
#include "kxc/platform/export.h"

class KXC_API CMachines : public CDWordArray {
public:
    CMachines() = default;

    // Index of the first element equal to dwMachineId, from index 0 upwards; -1 if none.
    // Ids are 32-bit: dwMachineId is compared as a DWORD.
    int Find(unsigned long dwMachineId);

    // Makes this list an exact copy of other (element by element, in order). Assigning a
    // list to itself leaves it unchanged. Returns this list.
    CMachines& operator=(CMachines& other);
};

#endif  // KXC_CLIENT_MACHINES_H_
