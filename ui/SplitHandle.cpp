/*
 * Turns mouse drags and keys on a bar into signals and moves nothing itself. A left press emits
 * DragStarted, then each move and the release emit Dragged with the distance from the press, not
 * from the last event, so a receiver adds it to the position it had at DragStarted. Keys emit
 * Stepped, a relative move.
 */
#include "ui/SplitHandle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TSplitHandle::TSplitHandle(QWidget* iParent) : QWidget(iParent)
{
    setCursor(Qt::SplitVCursor);
    setFocusPolicy(Qt::TabFocus);
}

void TSplitHandle::paintEvent(QPaintEvent*)
{
    // A grip of dots in the middle, as a splitter shows where to take it.
    QPainter painter(this);
    const QColor dots = palette().color(QPalette::Dark);
    const int y = height() / 2;
    for (int x = width() / 2 - 20; x <= width() / 2 + 20; x += 4)
        painter.fillRect(x, y - 1, 2, 2, dots);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // A one-pixel outline reaches one pixel past its rectangle, so it is shrunk to stay
        // inside.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TSplitHandle::mousePressEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(iEvent);
        return;
    }
    mDragging = true;
    // Screen coordinates keep the distance right even if the bar itself moves during the drag.
    mPressY = int(iEvent->globalPosition().y());
    emit DragStarted();
}

void TSplitHandle::mouseMoveEvent(QMouseEvent* iEvent)
{
    if (mDragging)
        emit Dragged(int(iEvent->globalPosition().y()) - mPressY);
}

void TSplitHandle::mouseReleaseEvent(QMouseEvent* iEvent)
{
    if (mDragging && iEvent->button() == Qt::LeftButton) {
        emit Dragged(int(iEvent->globalPosition().y()) - mPressY);
        mDragging = false;
    }
}

void TSplitHandle::keyPressEvent(QKeyEvent* iEvent)
{
    switch (iEvent->key()) {
    case Qt::Key_Up: emit Stepped(-kKeyStep); break;
    case Qt::Key_Down: emit Stepped(kKeyStep); break;
    case Qt::Key_PageUp: emit Stepped(-4 * kKeyStep); break;
    case Qt::Key_PageDown: emit Stepped(4 * kKeyStep); break;
    default: QWidget::keyPressEvent(iEvent); return;
    }
    iEvent->accept();
}
