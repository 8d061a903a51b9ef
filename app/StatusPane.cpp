#include "app/StatusPane.h"

#include <QTextBlock>

#include "app/QtText.h"

namespace {

QString PaneText(const std::string& iText)
{
    QString text = ToQt(iText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// The caret to the end of the text, and the caret into view.
void TStatusPane::ScrollToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TStatusPane::ScrollToEndSoon()
{
    if (mScrollPending)
        return;
    mScrollPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            mScrollPending = false;
            ScrollToEnd();
        },
        Qt::QueuedConnection);
}

void TStatusPane::SetText(const std::string& iText)
{
    setPlainText(PaneText(iText));
    ScrollToEnd();
}

void TStatusPane::AddLine(const std::string& iText)
{
    // After a text that ends with a line break the line takes the empty last
    // line, else it starts a line of its own.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (document()->lastBlock().text().isEmpty())
        cursor.insertText(PaneText(iText) + QLatin1Char('\n'));
    else
        cursor.insertText(QLatin1Char('\n') + PaneText(iText));
    ScrollToEndSoon();
}
