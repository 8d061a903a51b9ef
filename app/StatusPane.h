#pragma once
// The status pane operations that the main window and the progress dialog share.
#include <string>

class QPlainTextEdit;

// Replaces the pane's whole text, then scrolls to the end.
void SetPaneText(QPlainTextEdit* iPane, const std::string& iText);
// Appends iText as a new last line (line breaks in it make further lines),
// then scrolls to the end. CR LF and a lone CR end a line.
void AddPaneLine(QPlainTextEdit* iPane, const std::string& iText);
