/*
 * Records extension modules and the CDynLinkLibrary objects built for them in one process-wide
 * chain guarded by a single mutex. AfxInitExtensionModule adds a module. Each CDynLinkLibrary adds
 * itself in its constructor and removes itself in its destructor. AfxTermExtensionModule removes a
 * module and deletes its libraries, and the AFX_MODULE_STATE queries copy what they need out of
 * the chain under the same mutex.
 */
#include "kxc/platform/extension_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CObject)

namespace {

struct ModuleChain {
    std::mutex mutex;
    std::vector<AFX_EXTENSION_MODULE*> modules;  // guarded by mutex
    std::vector<CDynLinkLibrary*> libraries;     // guarded by mutex; newest last
};

// Never destroyed: modules unregister from static destructors at unload, in an order no
// one controls, and must still find the chain there.
ModuleChain& Chain() {
    static ModuleChain* chain = new ModuleChain;
    return *chain;
}

template <typename T>
bool Unlink(std::vector<T*>& items, const T* item) {
    auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end()) {
        return false;
    }
    items.erase(found);
    return true;
}

}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule) {
    if (hModule == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(Chain().mutex);
    // A second initialisation of the same state returns TRUE without adding it again, so each
    // state appears at most once in the modules list.
    if (state.bInitialized) {
        return TRUE;
    }
    state.hModule = hModule;
    state.hResource = hModule;
    state.bInitialized = TRUE;
    Chain().modules.push_back(&state);
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
    std::vector<CDynLinkLibrary*> doomed;
    {
        std::lock_guard<std::mutex> lock(Chain().mutex);
        std::vector<CDynLinkLibrary*>& libraries = Chain().libraries;
        // The predicate keeps a library only when bAll is FALSE and the library belongs to another
        // module. stable_partition moves the rest to the tail without reordering the kept ones, so
        // newest-last order survives. With bAll TRUE, every library is deleted.
        auto kept = std::stable_partition(libraries.begin(), libraries.end(),
                                          [&](const CDynLinkLibrary* library) {
                                              return !bAll && library->m_hModule != state.hModule;
                                          });
        doomed.assign(kept, libraries.end());
        libraries.erase(kept, libraries.end());
        Unlink(Chain().modules, &state);
        state.bInitialized = FALSE;
    }
    // Deleted outside the lock: their destructors take it, and find themselves gone.
    for (CDynLinkLibrary* library : doomed) {
        delete library;
    }
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(bSystem) {
    std::lock_guard<std::mutex> lock(Chain().mutex);
    Chain().libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() noexcept(false) {
    std::lock_guard<std::mutex> lock(Chain().mutex);
    Unlink(Chain().libraries, this);
}

std::vector<HMODULE> AFX_MODULE_STATE::GetExtensionModules() const {
    std::lock_guard<std::mutex> lock(Chain().mutex);
    std::vector<HMODULE> handles;
    for (const AFX_EXTENSION_MODULE* module : Chain().modules) {
        handles.push_back(module->hModule);
    }
    return handles;
}

int AFX_MODULE_STATE::GetDynLinkLibraryCount(HMODULE hModule) const {
    std::lock_guard<std::mutex> lock(Chain().mutex);
    return static_cast<int>(std::count_if(
        Chain().libraries.begin(), Chain().libraries.end(),
        [&](const CDynLinkLibrary* library) { return library->m_hModule == hModule; }));
}

AFX_MODULE_STATE* AfxGetModuleState() {
    static AFX_MODULE_STATE state;
    return &state;
}

HMODULE ModuleHandleFromAddress(const void* pAddress) {
    Dl_info info;
    // dladdr returns 0 for an address that lies in no loaded object; otherwise dli_fbase, the
    // object's load base, serves as the module handle.
    if (dladdr(pAddress, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}
