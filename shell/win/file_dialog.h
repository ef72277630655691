#pragma once
// The system's file dialogs (the Common Item Dialog) for the page's three dialog calls, on
// Windows: files to open (several at once, with the page's filters), a folder, a file to save
// (with its type list). Each starts at the folder the page asks for and belongs to the window
// that shows the page.
#include "shell/shell.h"

namespace tdr::win {

// What the page gets: the chosen paths (a list for OpenFiles, else one path), or null when
// the dialog was cancelled. Runs the dialog on a thread of its own and waits for it.
ojson showFileDialog(const DialogRequest& req);

}  // namespace tdr::win
