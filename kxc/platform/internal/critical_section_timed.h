#ifndef KXC_PLATFORM_INTERNAL_CRITICAL_SECTION_TIMED_H_
#define KXC_PLATFORM_INTERNAL_CRITICAL_SECTION_TIMED_H_

#include "kxc/platform/critical_section.h"

// Takes the section, waiting at most timeoutMs (INFINITE: no limit). Returns false on
// time-out. The time-out is measured on the system's wall clock.
bool KXEnterCriticalSectionTimed(CRITICAL_SECTION* cs, DWORD timeoutMs);

#endif  // KXC_PLATFORM_INTERNAL_CRITICAL_SECTION_TIMED_H_
