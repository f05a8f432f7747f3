/*
 * Keeps one Windows Sockets error code per thread, starting at 0.
 */
#include "kxc/platform/winsock_error.h"

namespace {

thread_local int t_nWSALastError = 0;

}  // namespace

int WSAGetLastError() { return t_nWSALastError; }

void WSASetLastError(int iError) { t_nWSALastError = iError; }
