#ifndef KXC_PLATFORM_EXTENSION_MODULE_H_
#define KXC_PLATFORM_EXTENSION_MODULE_H_

// Extension modules: shared libraries that join the process's module chain.
//
// A module keeps one AFX_EXTENSION_MODULE record. AfxInitExtensionModule registers the
// record in the process's module chain when the module is loaded; each CDynLinkLibrary
// built for the record is an entry of the chain on behalf of that module (a host adds one
// to join the module to its own chain); AfxTermExtensionModule takes the module out again
// and frees its entries.
//
// The chain is process-wide. AfxGetModuleState() gives read access to it for hosts and
// tests.
//
// Ownership: a CDynLinkLibrary is allocated with new and belongs to the chain from its
// construction; AfxTermExtensionModule deletes it. Deleting one earlier takes it out of the
// chain. Records are owned by their module (normally a static object) and must outlive
// their registration.
//
// Thread safety: all functions may be called from any thread; the chain is guarded by one
// internal lock that is never held while calling out.

#include <vector>

#include "kxc/platform/object.h"

// Reasons for which a module's entry point is called.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

struct KXC_API AFX_EXTENSION_MODULE {
    BOOL bInitialized;  // registered in the chain
    HMODULE hModule;    // the module's handle; set by AfxInitExtensionModule
    HMODULE hResource;  // where the module's resources are; the module itself
};

// Registers `state` for the module hModule. Returns TRUE, also when the record is already
// registered (it is then left as it is); returns FALSE when hModule is null.
KXC_API BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule);

// Takes `state` out of the chain and deletes the CDynLinkLibrary entries of its module;
// with bAll TRUE it deletes every entry of the chain, of all modules (process shutdown).
// The record can be registered again afterwards.
KXC_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// One entry of the module chain, on behalf of one module.
class KXC_API CDynLinkLibrary : public CObject {
    DECLARE_DYNAMIC(CDynLinkLibrary)

public:
    // Links the new entry into the chain. bSystem marks a module of the class library
    // itself; ours pass FALSE.
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
    // Unlinks the entry if it is still in the chain.
    ~CDynLinkLibrary() noexcept(false) override;
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    HMODULE m_hModule;
    HMODULE m_hResource;
    BOOL m_bSystem;
};

// Read access to the process's module chain. Answers are snapshots: they may be stale by
// the time they are used if other threads change the chain.
class KXC_API AFX_MODULE_STATE {
public:
    // Handles of the registered extension modules, in order of registration.
    std::vector<HMODULE> GetExtensionModules() const;
    // How many CDynLinkLibrary entries the chain holds for hModule.
    int GetDynLinkLibraryCount(HMODULE hModule) const;
};

// The one module state of the process.
KXC_API AFX_MODULE_STATE* AfxGetModuleState();

// The handle of the loaded module (shared library or program) that contains pAddress: its
// load address, as an instance handle is. Null when no module contains it.
KXC_API HMODULE ModuleHandleFromAddress(const void* pAddress);

#endif  // KXC_PLATFORM_EXTENSION_MODULE_H_
