#pragma once
#include <QWidget>

class QToolButton;

// Two arrow buttons stacked, stepping a value in the edit beside them: one
// step per click, and while an arrow is held, another after 400 ms and then
// every 100 ms. A press on either arrow gives the keyboard focus to the edit.
class TSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit TSpinButton(QWidget* iParent = nullptr);

    // The step the handlers use.
    int Tag = 0;
    // Where a press on an arrow moves the keyboard focus.
    QWidget* FocusControl = nullptr;

    QToolButton* UpArrow = nullptr;
    QToolButton* DownArrow = nullptr;

signals:
    void UpClick();
    void DownClick();

protected:
    void resizeEvent(QResizeEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;

private:
    void FocusEdit();
};
