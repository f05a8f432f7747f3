// Uses exported names through the umbrella header, from the real shared library; exits 0
// when they behave. It also shows that loading libkxc ran its module entry point.
#include <cstdio>
#include <cstring>

#include "kxc/kxc.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    CString text;
    text.Format("%s-%d", "kxc", 7);
    if (std::strcmp(text, "kxc-7") != 0) {
        return Fail("CString::Format gave the wrong text");
    }

    // An exception thrown inside libkxc is caught here by its exported type.
    try {
        KXThrowException("thrown %d", 42);
    } catch (CKXException* e) {
        char message[100];
        bool ok =
            e->GetErrorMessage(message, sizeof message) && std::strcmp(message, "thrown 42") == 0;
        e->Delete();
        if (!ok) {
            return Fail("KXThrowException carried the wrong message");
        }
    }

    // The load hook registered libkxc as the one extension module; joining the chain adds
    // an entry for it.
    std::vector<HMODULE> modules = AfxGetModuleState()->GetExtensionModules();
    if (modules.size() != 1) {
        return Fail("libkxc did not register as an extension module at load");
    }
    DynLinkLibrary_KXGameEngineDLL();
    if (AfxGetModuleState()->GetDynLinkLibraryCount(modules[0]) != 1) {
        return Fail("DynLinkLibrary_KXGameEngineDLL added no entry");
    }

    std::printf("consumer ok: %s\n", static_cast<const char*>(text));
    return 0;
}
