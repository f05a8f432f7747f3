// Uses a few exported names through the umbrella header; exits 0 when they behave.
#include <cstdio>
#include <cstring>

#include "kxc/kxc.h"

int main() {
    CString text;
    text.Format("%s-%d", "kxc", 7);
    if (std::strcmp(text, "kxc-7") != 0) {
        std::fprintf(stderr, "CString::Format gave '%s'\n", static_cast<const char*>(text));
        return 1;
    }
    std::printf("consumer ok: %s\n", static_cast<const char*>(text));
    return 0;
}
