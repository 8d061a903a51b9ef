#pragma once
// The sizes of a top-level window as the settings and the designed layout
// give them: outer sizes, frame included. Qt's resize and minimum size set
// the inner size, and the frame is known only once a window manager has
// decorated the window, some time after it was first shown. Until then the
// inner size is the outer one (so a window closed before it was framed, or
// shown without any window manager, writes back what it was given); once the
// frame is known the inner size and the minimum are set to the outer ones
// less the frame, once. Both windows use it.
#include <QObject>
#include <QSize>
#include <functional>

class QWidget;

class TOuterSize : public QObject {
public:
    // iDesigned and iMinimum are outer sizes; iFrameKnown runs after the
    // frame was learnt and the window set to its size, so that the window can
    // lay out what it anchors to its edges again.
    TOuterSize(QWidget* iWindow, QSize iDesigned, QSize iMinimum,
               std::function<void()> iFrameKnown);

    // Asks for an outer size, raised to the minimum.
    void Request(QSize iOuter);
    // The window's outer size as it stands: what the settings store.
    QSize Outer() const;
    // The frame's share of the outer size; empty until the window was framed.
    QSize Frame() const { return mFrame; }
    // The inner size at the designed outer size: the distances of anchored
    // controls to the inner edges are those they have there.
    QSize DesignedInner() const { return mDesigned - mFrame; }

protected:
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    void LearnFrame();

    QWidget* mWindow;
    QSize mDesigned;
    QSize mMinimum;
    QSize mRequested;
    QSize mFrame{0, 0};
    bool mFrameKnown = false;
    std::function<void()> mOnFrameKnown;
};
