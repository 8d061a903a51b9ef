#pragma once
// The status pane of the main window and of the progress dialog: the text
// box every action and job reports in.
#include <QPlainTextEdit>
#include <string>

class TStatusPane : public QPlainTextEdit {
public:
    explicit TStatusPane(QWidget* iParent = nullptr) : QPlainTextEdit(iParent) {}

    // Replaces the pane's whole text, then scrolls to the end.
    void SetText(const std::string& iText);
    // Appends iText as a new last line (line breaks in it make further lines),
    // then scrolls to the end. CR LF and a lone CR end a line.
    void AddLine(const std::string& iText);

private:
    void ScrollToEnd();
    // Scrolls once control is back in the event loop: a job's lines arrive
    // in batches between two repaints, and placing the caret costs far more
    // than adding the line, so only the last line of a batch needs it.
    void ScrollToEndSoon();
    bool mScrollPending = false;
};
