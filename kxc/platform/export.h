#ifndef KXC_PLATFORM_EXPORT_H_
#define KXC_PLATFORM_EXPORT_H_

// KXC_API marks a class or function that libkxc exports. Everything else in the library
// is built with hidden visibility and is not part of the interface hosts link against.
#define KXC_API __attribute__((visibility("default")))

#endif  // KXC_PLATFORM_EXPORT_H_
