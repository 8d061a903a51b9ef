/*
 * Translates outer window sizes into the inner ones Qt takes. The constructor sizes the window as
 * if it had no frame and watches its events; the first event that reveals a frame corrects the
 * minimum and the size, and later requests subtract that frame.
 */
#include "app/OuterSize.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

TOuterSize::TOuterSize(QWidget* iWindow, QSize iDesigned, QSize iMinimum,
                       std::function<void()> iFrameKnown)
    : QObject(iWindow), mWindow(iWindow), mDesigned(iDesigned), mMinimum(iMinimum),
      mRequested(iDesigned), mOnFrameKnown(std::move(iFrameKnown))
{
    mWindow->setMinimumSize(mMinimum);
    mWindow->resize(mRequested);
    mWindow->installEventFilter(this);
}

void TOuterSize::Request(QSize iOuter)
{
    // Remembered in outer terms, because LearnFrame resizes from it once the frame is known.
    mRequested = iOuter.expandedTo(mMinimum);
    mWindow->resize(mRequested - mFrame);
}

QSize TOuterSize::Outer() const
{
    return mWindow->frameGeometry().size();
}

bool TOuterSize::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    switch (iEvent->type()) {
    // A window manager that decorates a window moves it as it does so: the
    // inner area shifts by the frame's left and top parts.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        if (!mFrameKnown && iWatched == mWindow)
            LearnFrame();
        break;
    default: break;
    }
    return QObject::eventFilter(iWatched, iEvent);
}

void TOuterSize::LearnFrame()
{
    if (!mWindow->isVisible())
        return;
    // An outer 808x630 around an inner 800x600 gives a frame of 8x30.
    const QSize frame = mWindow->frameGeometry().size() - mWindow->size();
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    // Set before the resize below, whose own event comes back through eventFilter.
    mFrameKnown = true;
    mFrame = frame.expandedTo(QSize(0, 0));
    mWindow->setMinimumSize((mMinimum - mFrame).expandedTo(QSize(0, 0)));
    mWindow->resize(mRequested - mFrame);
    if (mOnFrameKnown)
        mOnFrameKnown();
}
