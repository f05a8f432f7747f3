#ifndef KXC_PLATFORM_INTERNAL_CONSOLE_DIALOG_RUNNER_H_
#define KXC_PLATFORM_INTERNAL_CONSOLE_DIALOG_RUNNER_H_

// The default modal runner: the dialog on a text terminal.

#include <cstdio>

class CDialog;

// When fdIn is a terminal: writes the dialog's window text and the text of its first
// control to `out`, reads one line from fdIn (the line end is not kept), stores it as the
// first control's new text and returns IDOK; returns IDCANCEL at end of input or on a read
// error. A dialog without controls only waits for the line. When fdIn is not a terminal:
// returns IDCANCEL without reading or writing anything.
int RunDialogOnConsole(CDialog& dialog, int fdIn, std::FILE* out);

#endif  // KXC_PLATFORM_INTERNAL_CONSOLE_DIALOG_RUNNER_H_
