/*
 * Tests extension-module registration. AfxInitExtensionModule records a module handle once, each
 * CDynLinkLibrary built from it joins a chain kept in the module state, and AfxTermExtensionModule
 * drops the registration and frees chain entries. The chain and the list of registered modules are
 * reached through AfxGetModuleState, so every count here depends on the order of the steps before
 * it.
 */
#include "kxc/platform/extension_module.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

HMODULE FakeHandle(uintptr_t value) { return reinterpret_cast<HMODULE>(value); }

bool Registered(HMODULE hModule) {
    std::vector<HMODULE> modules = AfxGetModuleState()->GetExtensionModules();
    return std::find(modules.begin(), modules.end(), hModule) != modules.end();
}

TEST(ExtensionModule, InitRegistersOnceAndTermFreesOnlyItsOwnEntries) {
    AFX_EXTENSION_MODULE first = {FALSE, nullptr, nullptr};
    AFX_EXTENSION_MODULE second = {FALSE, nullptr, nullptr};
    // A null handle is refused and leaves the structure uninitialised.
    EXPECT_FALSE(AfxInitExtensionModule(first, nullptr));
    EXPECT_FALSE(first.bInitialized);

    ASSERT_TRUE(AfxInitExtensionModule(first, FakeHandle(0x1000)));
    EXPECT_TRUE(AfxInitExtensionModule(first, FakeHandle(0x9999)));  // already: unchanged
    EXPECT_EQ(first.hModule, FakeHandle(0x1000));
    // hResource is set to the same handle as hModule.
    EXPECT_EQ(first.hResource, FakeHandle(0x1000));
    ASSERT_TRUE(AfxInitExtensionModule(second, FakeHandle(0x2000)));

    new CDynLinkLibrary(first);
    new CDynLinkLibrary(first, FALSE);
    CDynLinkLibrary* early = new CDynLinkLibrary(first);
    new CDynLinkLibrary(second);
    // All three entries built from first are counted, including the one constructed with FALSE as
    // its second argument.
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(first.hModule), 3);
    delete early;  // leaves the chain by itself
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(first.hModule), 2);

    AfxTermExtensionModule(first, FALSE);
    EXPECT_FALSE(first.bInitialized);
    EXPECT_FALSE(Registered(FakeHandle(0x1000)));
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(FakeHandle(0x1000)), 0);
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(second.hModule), 1);
    EXPECT_TRUE(Registered(FakeHandle(0x2000)));

    // bAll frees every entry of the chain, whoever it belongs to.
    new CDynLinkLibrary(first);
    AfxTermExtensionModule(second, TRUE);
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(FakeHandle(0x1000)), 0);
    EXPECT_EQ(AfxGetModuleState()->GetDynLinkLibraryCount(FakeHandle(0x2000)), 0);
    EXPECT_FALSE(Registered(FakeHandle(0x2000)));
}

int g_inThisProgram;

TEST(ExtensionModule, ModuleHandleIsTheLoadAddressOfTheContainingModule) {
    // ModuleHandleFromAddress maps a global and a function of this program to the same handle, and
    // maps a stack address to null.
    HMODULE self = ModuleHandleFromAddress(&g_inThisProgram);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(ModuleHandleFromAddress(reinterpret_cast<const void*>(&FakeHandle)), self);
    int onTheStack = 0;
    EXPECT_EQ(ModuleHandleFromAddress(&onTheStack), nullptr);
}

}  // namespace
