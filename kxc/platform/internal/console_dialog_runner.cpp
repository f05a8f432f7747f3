#include "kxc/platform/internal/console_dialog_runner.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kxc/platform/dialog.h"

namespace {

// Longer lines are read to their end but cut to this many bytes.
constexpr size_t kMaxLineBytes = 4096;

// Reads up to the next line end, one byte at a time so that nothing after the line is
// taken from the descriptor. Returns false at end of input before any byte, or on error.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    bool gotAny = false;
    for (;;) {
        char ch;
        ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 && gotAny;
        }
        gotAny = true;
        if (ch == '\n') {
            break;
        }
        if (line.size() < kMaxLineBytes) {
            line += ch;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

int RunDialogOnConsole(CDialog& dialog, int fdIn, std::FILE* out) {
    if (!::isatty(fdIn)) {
        return IDCANCEL;
    }
    CString title;
    dialog.GetWindowText(title);
    std::vector<int> ids = dialog.GetDlgItemIds();
    CString text;
    if (!ids.empty()) {
        dialog.GetDlgItemText(ids.front(), text);
    }
    std::fprintf(out, "%s\n%s\n> ", static_cast<const char*>(title),
                 static_cast<const char*>(text));
    std::fflush(out);

    std::string line;
    if (!ReadLine(fdIn, line)) {
        return IDCANCEL;
    }
    if (!ids.empty()) {
        dialog.SetDlgItemText(ids.front(), line.c_str());
    }
    return IDOK;
}
