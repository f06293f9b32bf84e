#include "windows/link_lists.h"

#include "platform/file_system.h"
#include "platform/window_layout.h"
#include "session/main_window.h"
#include "windows/screen_reader.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The page an entry opens, if it is a page and not a heading.
constexpr int PageRole = Qt::UserRole;

} // namespace

LinkLists::LinkLists(MainWindow& Window, QWidget* Parent)
    : QDialog(Parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_window(Window)
{
    setWindowTitle(QStringLiteral("Wanted and Orphan Pages"));
    setFixedSize(TwipsToPixels(4500), TwipsToPixels(3960));

    Pages = new QTreeWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setAccessibleName(QStringLiteral("Wanted and orphan pages"));
    TellCurrentItemOnFocus(Pages);
    Pages->setGeometry(TwipsRect(0, 0, 4500, 3225));
    Pages->setColumnCount(2);
    Pages->setHeaderLabels({ QStringLiteral("Page"), QStringLiteral("Linked from") });
    Pages->header()->setStretchLastSection(true);
    Pages->setSelectionMode(QAbstractItemView::SingleSelection);
    Pages->setUniformRowHeights(true);
    // Enter opens a page; on a heading it opens or closes the heading's part.
    Pages->setExpandsOnDoubleClick(false);

    Open = new QPushButton(QStringLiteral("Open"), this);
    Open->setObjectName(QStringLiteral("Open"));
    Open->setGeometry(TwipsRect(2340, 3270, 975, 375));
    Open->setDefault(true);

    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(TwipsRect(3405, 3270, 1035, 375));

    Label1 = new QLabel(QStringLiteral("Hit Enter to go, Escape to cancel"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(60, 3705, 4380, 195));
    FitLabel(Label1, width() - 2 * Label1->x());

    setTabOrder(Pages, Open);
    setTabOrder(Open, Cancel);

    // Escape reaches QDialog::reject, which closes the dialog as Cancel does.
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Open, &QPushButton::clicked, this, &LinkLists::OpenSelected);
    connect(Pages, &QTreeWidget::itemDoubleClicked, this, &LinkLists::OpenSelected);
    connect(Pages, &QTreeWidget::itemExpanded, this, &LinkLists::FitNameColumn);
}

void LinkLists::ShowModal(const PageLinks& Links, bool Orphans)
{
    SetLinks(Links);
    QTreeWidgetItem* part = Orphans ? m_orphans : m_wanted;
    Pages->setCurrentItem(part->childCount() > 0 ? part->child(0) : part);
    Pages->setFocus();
    exec();
}

void LinkLists::SetLinks(const PageLinks& Links)
{
    Pages->setUpdatesEnabled(false);
    Pages->clear();
    m_wanted = new QTreeWidgetItem(
        Pages, { QStringLiteral("Wanted pages (%1)").arg(Links.wanted.size()) });
    m_wanted->setToolTip(0, QStringLiteral("Linked to, but not written yet"));
    for (const WantedPage& wanted : Links.wanted) {
        QTreeWidgetItem* item = AddPage(m_wanted, wanted.name);
        QStringList shown;
        for (const QString& name : wanted.linkedFrom) {
            shown.append(DisplayFileName(name));
            AddPage(item, name);
        }
        item->setText(1, shown.join(QStringLiteral(", ")));
    }
    m_orphans = new QTreeWidgetItem(
        Pages, { QStringLiteral("Orphan pages (%1)").arg(Links.orphans.size()) });
    m_orphans->setToolTip(0, QStringLiteral("No other page links to them"));
    for (const QString& name : Links.orphans)
        AddPage(m_orphans, name);
    for (QTreeWidgetItem* heading : { m_wanted, m_orphans }) {
        QFont font = heading->font(0);
        font.setBold(true);
        heading->setFont(0, font);
        heading->setFirstColumnSpanned(true);
        heading->setExpanded(true);
    }
    FitNameColumn();
    Pages->setUpdatesEnabled(true);
}

// The names whole, those of the branches open too, as far as most of the
// list's width allows; the pages that link to them take the rest.
void LinkLists::FitNameColumn()
{
    Pages->resizeColumnToContents(0);
    Pages->setColumnWidth(0, std::min(Pages->columnWidth(0), Pages->width() * 3 / 5));
}

QTreeWidgetItem* LinkLists::AddPage(QTreeWidgetItem* parent, const QString& name)
{
    // The entry reads as the user would write the name; the page it opens is
    // the file's own name.
    auto* item = new QTreeWidgetItem(parent, { DisplayFileName(name) });
    item->setData(0, PageRole, name);
    return item;
}

void LinkLists::OpenSelected()
{
    QTreeWidgetItem* item = Pages->currentItem();
    if (!item || !item->isSelected())
        return;
    const QString name = item->data(0, PageRole).toString();
    if (name.isEmpty()) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    // The page opens before the dialog closes; one that fails to open, or a
    // user who chose to stay, leaves the dialog open, the error in the main
    // window.
    if (m_window.OpenPageOrReport(name))
        accept();
}
