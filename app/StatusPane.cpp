#include "app/StatusPane.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVariant>

#include "app/QtText.h"

namespace {

QString PaneText(const std::string& iText)
{
    QString text = ToQt(iText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The caret to the end of the text, and the caret into view.
void ScrollToEnd(QPlainTextEdit* iPane)
{
    QTextCursor cursor = iPane->textCursor();
    cursor.movePosition(QTextCursor::End);
    iPane->setTextCursor(cursor);
    iPane->ensureCursorVisible();
}

// Scrolls once control is back in the event loop: a job's lines arrive in
// batches between two repaints, and placing the caret costs far more than
// adding the line, so only the last line of a batch needs it.
void ScrollToEndSoon(QPlainTextEdit* iPane)
{
    static const char* const kPending = "brelvoScrollPending";
    if (iPane->property(kPending).toBool())
        return;
    iPane->setProperty(kPending, true);
    QMetaObject::invokeMethod(
        iPane,
        [iPane] {
            iPane->setProperty(kPending, false);
            ScrollToEnd(iPane);
        },
        Qt::QueuedConnection);
}

} // namespace

void SetPaneText(QPlainTextEdit* iPane, const std::string& iText)
{
    iPane->setPlainText(PaneText(iText));
    ScrollToEnd(iPane);
}

void AddPaneLine(QPlainTextEdit* iPane, const std::string& iText)
{
    // After a text that ends with a line break the line takes the empty last
    // line, else it starts a line of its own.
    QTextCursor cursor(iPane->document());
    cursor.movePosition(QTextCursor::End);
    if (iPane->document()->lastBlock().text().isEmpty())
        cursor.insertText(PaneText(iText) + QLatin1Char('\n'));
    else
        cursor.insertText(QLatin1Char('\n') + PaneText(iText));
    ScrollToEndSoon(iPane);
}
