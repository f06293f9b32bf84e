#include "windows/screen_reader.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTreeView>
#include <QVariant>
#include <QWidget>

namespace {

// The widget's role, an int, in a dynamic property of its own: the role is
// a property of the control, and the factory below reads it when a reader
// first asks about the control.
constexpr char RoleProperty[] = "quillory.accessibleRole";

// What a reader hears when a status line shows an alert: a notification
// that the line holds, with no widget of its own, named by the line's
// message. A reader speaks a notification when it shows, wherever the focus
// is, which it does not do for a change of a status bar's name.
class StatusNotice final : public QAccessibleInterface {
public:
    explicit StatusNotice(QLabel* line)
        : m_line(line)
    {
    }

    bool isValid() const override { return !m_line.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return Line() ? Line()->window() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return Line(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && Line() ? Line()->text(QAccessible::Name) : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override { return Line() ? Line()->rect() : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    // Nothing of it is drawn but the line: a reader that reads the status
    // bar's items reads the message once, as the status bar's.
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }

private:
    QAccessibleInterface* Line() const
    {
        return m_line ? QAccessible::queryAccessibleInterface(m_line.data()) : nullptr;
    }

    QPointer<QLabel> m_line;
};

// A widget with the role it was given. A label is named by its text, as Qt
// names a label of its own, unless a name was set; its tooltip holds the
// same message, so it is no description. A status line holds its notice.
class RoleAccessible final : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    ~RoleAccessible() override
    {
        if (m_notice)
            QAccessible::deleteAccessibleInterface(m_notice);
    }

    QString text(QAccessible::Text kind) const override
    {
        const QLabel* label = Label();
        if (!label)
            return QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        if (kind == QAccessible::Description && label->accessibleDescription().isEmpty())
            return QString();
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return IsStatusLine() ? 1 : QAccessibleWidget::childCount(); }

    QAccessibleInterface* child(int index) const override
    {
        if (!IsStatusLine())
            return QAccessibleWidget::child(index);
        return index == 0 ? Notice() : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!IsStatusLine())
            return QAccessibleWidget::indexOfChild(child);
        return child && child == Notice() ? 0 : -1;
    }

private:
    QLabel* Label() const { return qobject_cast<QLabel*>(widget()); }
    bool IsStatusLine() const { return role() == QAccessible::StatusBar && Label(); }

    QAccessibleInterface* Notice() const
    {
        if (!m_notice)
            m_notice = QAccessible::registerAccessibleInterface(new StatusNotice(Label()));
        return QAccessible::accessibleInterface(m_notice);
    }

    mutable QAccessible::Id m_notice = 0;
};

// Tells a reader the current item of the list it watches whenever the list
// takes the focus. Qt tells it only when the current item changes while the
// list has the focus.
class CurrentItemTeller final : public QObject {
public:
    explicit CurrentItemTeller(QAbstractItemView* list)
        : QObject(list)
        , m_list(list)
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The focus comes as a dialog is shown, before the reader hears that
        // the dialog is active, and a reader takes no focus in a window that
        // is not: the item is told once the window's activation is.
        if (watched == m_list && event->type() == QEvent::FocusIn && QAccessible::isActive())
            QTimer::singleShot(0, this, &CurrentItemTeller::Tell);
        return QObject::eventFilter(watched, event);
    }

private:
    void Tell()
    {
        const QModelIndex current = m_list->currentIndex();
        if (!m_list->hasFocus() || !current.isValid())
            return;
        // The item as the view's table tells it, which counts a header and
        // the columns of a tree as a reader does.
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(m_list);
        QAccessibleTableInterface* table = view ? view->tableInterface() : nullptr;
        QAccessibleInterface* item
            = table ? table->cellAt(TableRow(current), current.column()) : nullptr;
        if (!item)
            return;
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }

    // The row of index among the rows the view's table has: in a tree, the
    // rows shown above it, those of the branches open included; a model's
    // row counts only from the item's parent.
    int TableRow(const QModelIndex& index) const
    {
        const auto* tree = qobject_cast<const QTreeView*>(m_list);
        if (!tree)
            return index.row();
        int row = 0;
        for (QModelIndex above = tree->indexAbove(index); above.isValid();
             above = tree->indexAbove(above))
            ++row;
        return row;
    }

    QAbstractItemView* m_list;
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(RoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
}

} // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    // Installed once, however many windows are made: taken out first, then
    // put last, where it is asked before Qt's own.
    QAccessible::removeFactory(MakeInterface);
    QAccessible::installFactory(MakeInterface);
    widget->setProperty(RoleProperty, int(role));
}

void SetWindowName(QWidget* window, const QString& name)
{
    if (window->accessibleName() != name)
        window->setAccessibleName(name);
}

void TellCurrentItemOnFocus(QAbstractItemView* list)
{
    new CurrentItemTeller(list);
}

void SetStatusMessage(QLabel* line, const QString& message, StatusKind kind)
{
    if (line->accessibleName() == message)
        return;
    // A label with no accessible name tells each change of its text as a
    // change of its name, which would tell the reader again, or tell it the
    // line's old message: a line that says nothing is emptied first, and one
    // that says something has its name before its text.
    if (message.isEmpty())
        line->clear();
    line->setAccessibleName(message);
    if (kind == StatusKind::Alert)
        SpeakStatusMessage(line);
}

void SpeakStatusMessage(QLabel* line)
{
    // Without a reader nothing is made for one; a line that is not shown
    // (the hint line while the find line stands in its place) is not heard.
    if (line->accessibleName().isEmpty() || !line->isVisible() || !QAccessible::isActive())
        return;
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(line);
    QAccessibleInterface* notice = status ? status->child(0) : nullptr;
    if (!notice || notice->role() != QAccessible::Notification)
        return;
    QAccessibleEvent shown(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
