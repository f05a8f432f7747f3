#ifndef KXC_FRAME_MODULE_H_
#define KXC_FRAME_MODULE_H_

// The library as an extension module: its entry point and the call that joins it to a
// host's module chain (see kxc/platform/extension_module.h).
//
// Loading libkxc runs the module entry with DLL_PROCESS_ATTACH, from a static object of
// the library; unloading it, or the end of the process, runs it with DLL_PROCESS_DETACH.
// Registration needs none of the library's other static objects, so its place among them
// does not matter. Hosts do not call DllMain themselves.
//
// Thread safety: DynLinkLibrary_KXGameEngineDLL may be called from any thread.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

// The module entry point.
//   DLL_PROCESS_ATTACH: registers the module's record (AfxInitExtensionModule with
//     hInstance) and returns that call's result; 0 means the module could not register.
//   DLL_PROCESS_DETACH: unregisters the record and frees the module's CDynLinkLibrary
//     entries (AfxTermExtensionModule with bAll FALSE); returns 1.
//   DLL_THREAD_ATTACH, DLL_THREAD_DETACH: do nothing; return 1.
extern "C" KXC_API int DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

// Adds a new CDynLinkLibrary for the module's record to the process's module chain. Each
// call adds one more; the chain owns them and frees them when the module is unloaded.
// A host calls it once, after loading the library.
KXC_API void DynLinkLibrary_KXGameEngineDLL();

#endif  // KXC_FRAME_MODULE_H_
