#pragma once
// The bar between two parts of a window that share its height: dragged with
// the mouse, or moved by the arrow keys once it has the focus.
#include <QWidget>

class TSplitHandle : public QWidget {
    Q_OBJECT
public:
    explicit TSplitHandle(QWidget* iParent = nullptr);
    // The pixels one arrow key moves the bar (Page Up and Down: four times).
    static constexpr int kKeyStep = 8;

signals:
    // A drag began; the mouse is now iDelta pixels below (above: negative)
    // where it began; a key asks for a move by iDelta pixels.
    void DragStarted();
    void Dragged(int iDelta);
    void Stepped(int iDelta);

protected:
    void paintEvent(QPaintEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;

private:
    bool mDragging = false;
    int mPressY = 0;
};
