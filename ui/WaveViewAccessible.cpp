/*
 * Qt asks the factory for an object's accessible interface, and what it returns depends on the
 * object's type and parent. The view's interface puts its real child widgets, its text places and
 * an open menu into one run of child indexes, which childCount(), child() and indexOfChild() must
 * all divide alike. A text place keeps only its index and fetches its string from the view at each
 * query, so no text is cached here that could go stale.
 */
#include "ui/WaveViewAccessible.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QPointer>

#include "ui/SplitHandle.h"
#include "ui/WaveView.h"

namespace {

// One of the view's text places.
class TViewTextAccessible : public QAccessibleInterface {
public:
    TViewTextAccessible(QObject* iPlace, WaveView* iView, int iIndex)
        : mPlace(iPlace), mView(iView), mIndex(iIndex)
    {
    }

    bool isValid() const override { return mPlace && mView; }
    QObject* object() const override { return mPlace; }
    QWindow* window() const override { return mView ? mView->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(mView.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text iText) const override
    {
        // Name and Value give the same string; other kinds of text, or a destroyed view, give an
        // empty one.
        if (!mView || (iText != QAccessible::Name && iText != QAccessible::Value))
            return QString();
        return mView->AccessibleText(mIndex);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!mView)
            return QRect();
        // A place has no geometry of its own, so it reports the whole view's area in screen
        // coordinates.
        return QRect(mView->mapToGlobal(QPoint(0, 0)), mView->size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        // An empty place is only marked invisible and stays a child, so the indexes after it do
        // not shift.
        state.invisible = !mView || !mView->isVisible() || text(QAccessible::Name).isEmpty();
        return state;
    }

private:
    // Both pointers turn null when their object is destroyed, which isValid() and the null checks
    // above rely on.
    QPointer<QObject> mPlace;
    QPointer<WaveView> mView;
    int mIndex;
};

class TWaveViewAccessible : public QAccessibleWidget {
public:
    explicit TWaveViewAccessible(WaveView* iView) : QAccessibleWidget(iView, QAccessible::Canvas) {}

    // The cast holds because the constructor accepts nothing but a WaveView.
    WaveView* View() const { return static_cast<WaveView*>(widget()); }

    QString text(QAccessible::Text iText) const override
    {
        if (iText != QAccessible::Description)
            return QAccessibleWidget::text(iText);
        // The description joins the texts now shown, one per line, skipping empty ones.
        QStringList texts;
        for (int i = 0; i < WaveView::kAccessibleTexts; ++i)
            if (const QString text = View()->AccessibleText(i); !text.isEmpty())
                texts << text;
        return texts.join('\n');
    }

    // The buttons and the scroll bar, then the text places, then the open menu.
    int childCount() const override
    {
        return QAccessibleWidget::childCount() + WaveView::kAccessibleTexts +
               (View()->OpenMenu() ? 1 : 0);
    }

    QAccessibleInterface* child(int iIndex) const override
    {
        // With 3 child widgets and 5 texts, say, indexes 0 to 2 are widgets, 3 to 7 texts, and 8
        // the menu while it is open.
        const int widgets = QAccessibleWidget::childCount();
        if (iIndex < 0)
            return nullptr;
        if (iIndex < widgets)
            return QAccessibleWidget::child(iIndex);
        if (iIndex < widgets + WaveView::kAccessibleTexts)
            return QAccessible::queryAccessibleInterface(
                View()->AccessibleTextPlace(iIndex - widgets));
        if (iIndex == widgets + WaveView::kAccessibleTexts && View()->OpenMenu())
            return QAccessible::queryAccessibleInterface(View()->OpenMenu());
        return nullptr;
    }

    // The inverse of child(): it matches on the underlying object, not on the interface pointer,
    // and leaves ordinary widgets to the base class.
    int indexOfChild(const QAccessibleInterface* iChild) const override
    {
        if (!iChild)
            return -1;
        for (int i = 0; i < WaveView::kAccessibleTexts; ++i)
            if (iChild->object() == View()->AccessibleTextPlace(i))
                return QAccessibleWidget::childCount() + i;
        if (View()->OpenMenu() && iChild->object() == View()->OpenMenu())
            return QAccessibleWidget::childCount() + WaveView::kAccessibleTexts;
        return QAccessibleWidget::indexOfChild(iChild);
    }
};

} // namespace

// The object's type decides, not the class name. Null means no interface from here, and Qt goes on
// to its other factories.
QAccessibleInterface* WaveViewAccessibleFactory(const QString&, QObject* iObject)
{
    if (auto* view = qobject_cast<WaveView*>(iObject))
        return new TWaveViewAccessible(view);
    if (auto* bar = qobject_cast<TSplitHandle*>(iObject))
        return new QAccessibleWidget(bar, QAccessible::Splitter);
    // The places are plain objects; the view's widgets have Qt's own interfaces.
    if (!iObject || iObject->isWidgetType() || !iObject->parent())
        return nullptr;
    auto* view = qobject_cast<WaveView*>(iObject->parent());
    if (!view)
        return nullptr;
    // The matching position becomes the index passed to AccessibleText(), so places and texts must
    // keep the same order.
    for (int i = 0; i < WaveView::kAccessibleTexts; ++i)
        if (view->AccessibleTextPlace(i) == iObject)
            return new TViewTextAccessible(iObject, view, i);
    return nullptr;
}
