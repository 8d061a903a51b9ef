/*
 * Builds two stacked arrow buttons and passes on their clicks as UpClick and DownClick, the
 * signals the Up and Down keys emit too. Pressing an arrow first moves the focus to FocusControl,
 * so the edit has the keyboard before the click arrives. No value is kept or changed here.
 */
#include "ui/SpinButton.h"

#include <QKeyEvent>
#include <QToolButton>

namespace {

constexpr int kRepeatDelay = 400;
constexpr int kRepeatInterval = 100;

QToolButton* MakeArrow(QWidget* iParent, Qt::ArrowType iArrow)
{
    auto* button = new QToolButton(iParent);
    button->setArrowType(iArrow);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(kRepeatDelay);
    button->setAutoRepeatInterval(kRepeatInterval);
    // The arrows take no focus themselves, so a press cannot pull it away from the edit.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

TSpinButton::TSpinButton(QWidget* iParent) : QWidget(iParent)
{
    setFocusPolicy(Qt::TabFocus);
    UpArrow = MakeArrow(this, Qt::UpArrow);
    UpArrow->setAccessibleName(tr("増やす"));
    DownArrow = MakeArrow(this, Qt::DownArrow);
    DownArrow->setAccessibleName(tr("減らす"));
    // An auto-repeating button emits clicked for every repeat as well.
    connect(UpArrow, &QToolButton::clicked, this, &TSpinButton::UpClick);
    connect(DownArrow, &QToolButton::clicked, this, &TSpinButton::DownClick);
    connect(UpArrow, &QToolButton::pressed, this, &TSpinButton::FocusEdit);
    connect(DownArrow, &QToolButton::pressed, this, &TSpinButton::FocusEdit);
}

void TSpinButton::FocusEdit()
{
    // Without a FocusControl the press leaves the focus alone.
    if (FocusControl && !FocusControl->hasFocus())
        FocusControl->setFocus(Qt::MouseFocusReason);
}

void TSpinButton::resizeEvent(QResizeEvent* iEvent)
{
    QWidget::resizeEvent(iEvent);
    const int upHeight = height() / 2;
    UpArrow->setGeometry(0, 0, width(), upHeight);
    // The lower arrow takes the odd pixel: a height of 21 gives 10 above and 11 below.
    DownArrow->setGeometry(0, upHeight, width(), height() - upHeight);
}

void TSpinButton::keyPressEvent(QKeyEvent* iEvent)
{
    if (iEvent->key() == Qt::Key_Up)
        emit UpClick();
    else if (iEvent->key() == Qt::Key_Down)
        emit DownClick();
    else
        QWidget::keyPressEvent(iEvent);
}
