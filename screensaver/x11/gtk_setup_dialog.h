// The setup dialog's GTK 3 view: a fixed layout built from the model's control table, filled
// from the model after it opened, and each widget's signal turned into the model's
// notification of that control.
#pragma once

namespace zorbinax {

// Shows the dialog until OK or the window's close; returns the exit code (0, or
// kNoDisplayExitCode when GTK cannot reach a display).
int RunGtkSetupDialog(int argc, char** argv);

}  // namespace zorbinax
