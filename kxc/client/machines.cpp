#include "kxc/client/machines.h"

int CMachines::Find(unsigned long dwMachineId) {
    for (int i = 0; i < m_nSize; ++i) {
        if (m_pData[i] == static_cast<DWORD>(dwMachineId)) {
            return i;
        }
    }
    return -1;
}

CMachines& CMachines::operator=(CMachines& other) {
    // Emptying first would lose the elements of a self-assignment.
    if (this != &other) {
        RemoveAll();
        Append(other);
    }
    return *this;
}
