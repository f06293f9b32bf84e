#include "windows/backlinks.h"

#include "platform/file_system.h"
#include "platform/window_layout.h"
#include "session/main_window.h"
#include "windows/screen_reader.h"

#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

Backlinks::Backlinks(MainWindow& Window, QWidget* Parent)
    : QDialog(Parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_window(Window)
{
    setWindowTitle(QStringLiteral("Backlinks"));
    setFixedSize(TwipsToPixels(2910), TwipsToPixels(2460));

    Links = new QListWidget(this);
    Links->setObjectName(QStringLiteral("Links"));
    Links->setAccessibleName(QStringLiteral("Pages linking here"));
    TellCurrentItemOnFocus(Links);
    Links->setGeometry(TwipsRect(0, 0, 2895, 2175));
    Links->setSelectionMode(QAbstractItemView::SingleSelection);

    // The buttons lie over the list; made after it, they are drawn above it.
    Jump = new QPushButton(QStringLiteral("Jump"), this);
    Jump->setObjectName(QStringLiteral("Jump"));
    Jump->setGeometry(TwipsRect(1380, 240, 615, 375));
    Jump->setDefault(true);

    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(TwipsRect(2100, 240, 735, 375));

    Label1 = new QLabel(QStringLiteral("Hit Enter to go, Escape to cancel"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(0, 2220, 2835, 195));
    FitLabel(Label1, width());

    setTabOrder(Links, Jump);
    setTabOrder(Jump, Cancel);

    // Escape reaches QDialog::reject, which closes the dialog as Cancel does.
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Jump, &QPushButton::clicked, this, &Backlinks::JumpToSelected);
    connect(Links, &QListWidget::itemDoubleClicked, this, &Backlinks::JumpToSelected);
    // A list box keeps its selection when the empty part of the list is
    // clicked; the view would clear it, and Enter would then do nothing.
    Links->viewport()->installEventFilter(this);
}

bool Backlinks::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Links->viewport()
        && (event->type() == QEvent::MouseButtonPress
            || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!Links->indexAt(mouse->position().toPoint()).isValid())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Backlinks::SetLinks(const PageNames& NewLinks)
{
    Links->clear();
    const qsizetype n = NewLinks.size();
    for (qsizetype i = 1; i <= n; ++i)
        AddLink(NewLinks.at(i - 1));
    if (Links->count() > 0)
        Links->setCurrentRow(0);
}

void Backlinks::ShowModal()
{
    Links->setFocus();
    exec();
}

void Backlinks::JumpToSelected()
{
    const QString link = SelectedLink();
    if (link.isEmpty())
        return;
    // The page opens before the dialog closes. A page that fails to open, or
    // a user who chose to stay on the page shown, leaves the dialog open; the
    // error shows in the main window, and stays there after the dialog.
    if (m_window.OpenPageOrReport(link))
        accept();
}

void Backlinks::AddLink(const QString& name)
{
    // The entry reads as the user would write the name; the page it opens is
    // the file's own name.
    auto* item = new QListWidgetItem(DisplayFileName(name), Links);
    item->setData(Qt::UserRole, name);
}

QString Backlinks::SelectedLink() const
{
    for (int i = 0; i < Links->count(); ++i) {
        if (Links->item(i)->isSelected())
            return Links->item(i)->data(Qt::UserRole).toString();
    }
    return QString();
}
