/*
 * Gives the object a named memory block and a companion mutex named after it. Create and Open both
 * reject bad input, close any earlier attachment and install the mutex handle through SetSyncher.
 * They then hand the mapping handle to Attach, which stores the handle, pointer and size together
 * only once the view is mapped. Close releases both handles and resets the fields, but it leaves
 * the view mapped.
 */
#include "kxc/util/shared_memory.h"

#include <string>

#include "kxc/platform/file_mapping.h"
#include "kxc/platform/kernel_object.h"

namespace {

// For the name "Foo" this gives "Foo_syncher". Create and Open reject a null name before they get
// here.
std::string SyncherName(const char* lpszName) { return std::string(lpszName) + "_syncher"; }

}  // namespace

CSharedMemory::CSharedMemory() : m_pMem(nullptr), m_nSize(0), m_hMapping(nullptr) {}

CSharedMemory::CSharedMemory(const char* lpszName, int nSize, bool bCreate) : CSharedMemory() {
    if (bCreate) {
        Create(lpszName, nSize);
    } else {
        Open(lpszName, nSize);
    }
}

CSharedMemory::~CSharedMemory() { Close(); }

void CSharedMemory::SetSyncher(HANDLE hMutex) {
    // Closing the old handle first keeps repeated Create and Open calls from leaking mutex
    // handles.
    if (m_syncher.m_hObject != nullptr) {
        CloseHandle(m_syncher.m_hObject);
    }
    m_syncher.m_hObject = hMutex;
}

bool CSharedMemory::Create(const char* lpszName, int nSize) {
    if (lpszName == nullptr || nSize <= 0) {
        return false;
    }
    if (m_hMapping != nullptr) {
        Close();
    }
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, SyncherName(lpszName).c_str());
    // The handle is stored before the null test, so a failed CreateMutexA leaves m_syncher null.
    SetSyncher(hMutex);
    if (hMutex == nullptr) {
        return false;
    }
    return Attach(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(nSize), lpszName),
                  nSize);
}

bool CSharedMemory::Open(const char* lpszName, int nSize) {
    if (lpszName == nullptr || nSize <= 0) {
        return false;
    }
    if (m_hMapping != nullptr) {
        Close();
    }
    // No null check: a missing mutex leaves m_syncher null, and Open still goes on to the mapping.
    SetSyncher(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, SyncherName(lpszName).c_str()));
    return Attach(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, TRUE, lpszName), nSize);
}

bool CSharedMemory::Attach(HANDLE hMapping, int nSize) {
    if (hMapping == nullptr) {
        return false;
    }
    void* pMem =
        MapViewOfFile(hMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<size_t>(nSize));
    if (pMem == nullptr) {
        // Attach owns hMapping once it is called: it closes the handle on failure, so callers
        // never do.
        CloseHandle(hMapping);
        return false;
    }
    m_hMapping = hMapping;
    m_pMem = pMem;
    m_nSize = nSize;
    return true;
}

void CSharedMemory::Close() {
    if (m_hMapping != nullptr) {
        CloseHandle(m_hMapping);
    }
    m_hMapping = nullptr;
    m_nSize = 0;
    m_pMem = nullptr;
    // Passing null closes the mutex handle and leaves m_syncher empty.
    SetSyncher(nullptr);
}

void* CSharedMemory::GetMemPtr() { return m_pMem; }

int CSharedMemory::GetSize() { return m_nSize; }
