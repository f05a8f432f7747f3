/*
 * Keeps one last-error value per thread, set by KXSetLastError and returned by KXGetLastError.
 */
#include "kxc/frame/kx_last_error.h"

#include "kxc/platform/win_types.h"

namespace {

thread_local DWORD t_dwKXLastError = 0;

}  // namespace

void KXSetLastError(unsigned long value) { t_dwKXLastError = static_cast<DWORD>(value); }

unsigned long KXGetLastError(unsigned long) { return t_dwKXLastError; }
