#include "kxc/frame/module.h"

#include <cstdio>

#include "kxc/platform/extension_module.h"

namespace {

AFX_EXTENSION_MODULE g_kxModule = {FALSE, nullptr, nullptr};

int ModuleEntry(HINSTANCE hInstance, DWORD dwReason) {
    switch (dwReason) {
        case DLL_PROCESS_ATTACH:
            return AfxInitExtensionModule(g_kxModule, hInstance);
        case DLL_PROCESS_DETACH:
            AfxTermExtensionModule(g_kxModule, FALSE);
            return 1;
        default:
            return 1;
    }
}

// Runs the entry point when the library is loaded and unloaded: the place where the
// system's loader would call it on the original platform. The module's handle is the
// load address of the library that holds the record. It calls the entry's body directly,
// so a DllMain defined by the host program cannot take the call instead.
class CModuleLoadHook {
public:
    CModuleLoadHook() : m_hInstance(ModuleHandleFromAddress(&g_kxModule)) {
        // A loader on Linux cannot be told to fail the load from here; say so instead.
        if (!ModuleEntry(m_hInstance, DLL_PROCESS_ATTACH)) {
            std::fprintf(stderr, "kxc: the module could not register as an extension module\n");
        }
    }
    ~CModuleLoadHook() { ModuleEntry(m_hInstance, DLL_PROCESS_DETACH); }

private:
    HINSTANCE m_hInstance;
};

CModuleLoadHook g_loadHook;

}  // namespace

int DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    return ModuleEntry(hInstance, dwReason);
}

void DynLinkLibrary_KXGameEngineDLL() { new CDynLinkLibrary(g_kxModule, FALSE); }
