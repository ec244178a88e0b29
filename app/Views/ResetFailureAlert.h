// The warning alert of a failed reset: the first paragraph of the message as
// its text, further paragraphs in bold below it.
#pragma once

#include <QString>

class QMessageBox;

// Opens the alert without waiting: window-modal on the main window, else on
// the active window, else application-modal. It deletes itself when closed.
QMessageBox* presentFailure(const QString& message);
