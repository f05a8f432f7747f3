#include "kxc/frame/module.h"

#include <gtest/gtest.h>

#include "kxc/platform/extension_module.h"

namespace {

// The library objects are linked into this program, so its load hook ran at start-up and
// registered the module under this program's handle.
TEST(Module, LoadRegisteredTheModuleAndDetachFreesItsEntries) {
    std::vector<HMODULE> modules = AfxGetModuleState()->GetExtensionModules();
    ASSERT_EQ(modules.size(), 1u);
    HMODULE self = modules[0];
    EXPECT_EQ(self, ModuleHandleFromAddress(reinterpret_cast<const void*>(&DllMain)));

    DynLinkLibrary_KXGameEngineDLL();
    DynLinkLibrary_KXGameEngineDLL();  // each call adds one more entry
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(self), 2);

    EXPECT_EQ(DllMain(self, DLL_THREAD_ATTACH, nullptr), 1);
    EXPECT_EQ(DllMain(self, DLL_THREAD_DETACH, nullptr), 1);
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(self), 2);

    // Detach frees both entries (ASan would report them otherwise) and unregisters.
    EXPECT_EQ(DllMain(self, DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(self), 0);
    EXPECT_TRUE(AfxGetModuleState()->GetExtensionModules().empty());

    // Attach answers the registration's result: no handle, no registration.
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 0);
    EXPECT_EQ(DllMain(self, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(AfxGetModuleState()->GetExtensionModules(), modules);
}

}  // namespace
