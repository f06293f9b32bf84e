#include "windows/screen_reader.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace {

// The widget's role, an int, in a dynamic property of its own: the role is
// a property of the control, and the factory below reads it when a reader
// first asks about the control.
constexpr char RoleProperty[] = "quillory.accessibleRole";

// A widget with the role it was given. A label is named by its text, as Qt
// names a label of its own, unless a name was set; its tooltip holds the
// same message, so it is no description.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto* label = qobject_cast<const QLabel*>(widget());
        if (!label)
            return QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        if (kind == QAccessible::Description && label->accessibleDescription().isEmpty())
            return QString();
        return QAccessibleWidget::text(kind);
    }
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

void SetStatusMessage(QLabel* line, const QString& message)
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
}
