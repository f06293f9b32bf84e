#include "windows/rename.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/window_layout.h"
#include "session/main_window.h"
#include "windows/screen_reader.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

namespace {

const QString Hint = QStringLiteral("Hit Enter to rename, Escape to cancel");

} // namespace

Rename::Rename(MainWindow& Window, QWidget* Parent, QWidget* Editor)
    : QDialog(Parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_window(Window)
    , m_editor(Editor)
{
    setWindowTitle(QStringLiteral("Rename"));
    setFixedSize(TwipsToPixels(4500), TwipsToPixels(1680));

    Label2 = new QLabel(QStringLiteral("New name of the page:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(TwipsRect(60, 60, 4380, 195));
    FitLabel(Label2, width() - 2 * Label2->x());

    NewName = new QLineEdit(this);
    NewName->setObjectName(QStringLiteral("NewName"));
    NewName->setAccessibleName(QStringLiteral("New name of the page"));
    NewName->setGeometry(TwipsRect(60, 300, 4380, 345));
    NewName->installEventFilter(this);
    Label2->setBuddy(NewName);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The dialog's status line: a refusal is told to a reader as it comes.
    SetAccessibleRole(Label1, QAccessible::StatusBar);
    Label1->setTextFormat(Qt::PlainText);
    // Two lines: a refusal names the page in its way, whose name may be long.
    Label1->setGeometry(TwipsRect(60, 720, 4380, 390));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    OK = new QPushButton(QStringLiteral("Rename"), this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setGeometry(TwipsRect(2340, 1170, 975, 375));
    OK->setDefault(true);

    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(TwipsRect(3405, 1170, 1035, 375));

    setTabOrder(NewName, OK);
    setTabOrder(OK, Cancel);

    // Escape reaches QDialog::reject, which closes the dialog as Cancel does.
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(OK, &QPushButton::clicked, this, &Rename::RenamePage);
    // A refusal holds for the name refused: a new name is a new try.
    connect(NewName, &QLineEdit::textEdited, this, &Rename::ShowHint);
    ShowHint();
}

void Rename::ShowModal(const QString& Name)
{
    m_name = Name;
    m_renamed = false;
    NewName->setText(DisplayFileName(Name));
    NewName->selectAll();
    NewName->setFocus();
    ShowHint();
    exec();
}

bool Rename::eventFilter(QObject* watched, QEvent* event)
{
    // Keys that come once the page is renamed were typed while the rename
    // ran, or before the dialog had gone: they are the user's typing in the
    // page, which the editor shows under its new name.
    if (watched == NewName && m_renamed
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QCoreApplication::postEvent(m_editor,
            new QKeyEvent(key->type(), key->key(), key->modifiers(), key->text(),
                key->isAutoRepeat(), quint16(key->count())));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Rename::RenamePage()
{
    if (m_renamed)
        return;
    const QString name = NewName->text();
    if (name == DisplayFileName(m_name)) {
        accept();
        return;
    }
    QString reason;
    try {
        m_window.RenamePage(name);
        m_renamed = true;
        // The keys typed while the rename ran wait for the dialog, which
        // still has the focus: they are taken here, for the editor, before
        // it closes.
        QCoreApplication::processEvents();
        accept();
        return;
    } catch (const PlatformError& error) {
        reason = error.Description();
    } catch (const std::exception& error) {
        reason = QString::fromStdString(error.what());
    }
    ShowRefusal(reason);
}

void Rename::ShowHint()
{
    Label1->setStyleSheet(QString());
    Label1->setToolTip(QString());
    SetStatusMessage(Label1, Hint);
    // The hint at the dialog's label size; a refusal keeps that size, and
    // what does not fit is in the tooltip.
    Label1->setText(Hint);
    FitLabel(Label1, width() - 2 * Label1->x());
}

void Rename::ShowRefusal(const QString& reason)
{
    Label1->setStyleSheet(QStringLiteral("color: red"));
    Label1->setToolTip(reason);
    SetStatusMessage(Label1, reason, StatusKind::Alert);
    ElideLabel(Label1, reason, width() - 2 * Label1->x(), 2);
    NewName->setFocus();
}
