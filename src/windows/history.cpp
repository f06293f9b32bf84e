#include "windows/history.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/window_layout.h"
#include "windows/screen_reader.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

const QString Hint = QStringLiteral("Enter restores the version selected, Escape cancels");

QString Why(VersionReason reason)
{
    switch (reason) {
    case VersionReason::FirstChange:
        return QStringLiteral("Before the first change");
    case VersionReason::Typing:
        return QStringLiteral("While typing");
    case VersionReason::Deletion:
        return QStringLiteral("Before the page was deleted");
    case VersionReason::LargeEdit:
        return QStringLiteral("Before a large edit");
    case VersionReason::WrittenElsewhere:
        return QStringLiteral("From another program");
    case VersionReason::ReplacedElsewhere:
        return QStringLiteral("Before an outside change");
    case VersionReason::Restore:
        return QStringLiteral("Before a restore");
    case VersionReason::Rename:
        return QStringLiteral("Before a rename");
    case VersionReason::ConflictCopy:
        return QStringLiteral("Another device's copy");
    case VersionReason::BeforeMerge:
        return QStringLiteral("Before another device's copy was merged");
    }
    return QStringLiteral("Kept");
}

// The local date and time as the system writes them, to the second: two
// versions a minute apart must not read the same.
QString When(qint64 time)
{
    const QLocale locale;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time);
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format ends in the time zone, which every entry shares.
    format.remove(QLatin1Char('t'));
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), format.trimmed());
}

// A size as the list shows it: bytes to a kilobyte, then kilo-, mega- and
// gigabytes with one decimal.
QString SizeOf(qint64 size)
{
    const QLocale locale;
    if (size == 1)
        return QStringLiteral("1 byte");
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(locale.toString(size));
    return locale.formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

History::History(QWidget* Parent, const QFont& TextFont)
    : QDialog(Parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("History"));
    // As large as the main window, which it covers whole (see ShowModal).
    setFixedSize(TwipsToPixels(6255), TwipsToPixels(5790));

    Versions = new QTreeWidget(this);
    Versions->setObjectName(QStringLiteral("Versions"));
    Versions->setAccessibleName(QStringLiteral("Earlier versions"));
    TellCurrentItemOnFocus(Versions);
    Versions->setGeometry(TwipsRect(60, 60, 6135, 1860));
    Versions->setColumnCount(3);
    Versions->setHeaderLabels(
        { QStringLiteral("When"), QStringLiteral("Why"), QStringLiteral("Size") });
    Versions->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    Versions->setRootIsDecorated(false);
    Versions->setUniformRowHeights(true);
    Versions->setSelectionMode(QAbstractItemView::SingleSelection);
    Versions->setAllColumnsShowFocus(true);
    Versions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The time and the size as wide as their longest entries, in the list's
    // own font; why takes the rest.
    QHeaderView* header = Versions->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    const QFontMetrics metrics(Versions->font());
    const int padding = 2 * metrics.averageCharWidth();
    Versions->setColumnWidth(0,
        metrics.horizontalAdvance(
            When(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)).toMSecsSinceEpoch()))
            + padding);
    int longestSize = metrics.horizontalAdvance(QStringLiteral("Size"));
    for (const qint64 size : { qint64(999), qint64(1023 * 1024 - 1), qint64(999) << 20 })
        longestSize = std::max(longestSize, metrics.horizontalAdvance(SizeOf(size)));
    Versions->setColumnWidth(2, longestSize + padding);

    Restore = new QPushButton(QStringLiteral("Restore"), this);
    Restore->setObjectName(QStringLiteral("Restore"));
    Restore->setGeometry(TwipsRect(4125, 5070, 990, 375));
    Restore->setDefault(true);

    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(TwipsRect(5205, 5070, 990, 375));

    Text = new QPlainTextEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setAccessibleName(QStringLiteral("Text of the version selected"));
    Text->setGeometry(TwipsRect(60, 1980, 6135, 3015));
    Text->setReadOnly(true);
    Text->setFont(TextFont);
    Text->setUndoRedoEnabled(false);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(60, 5520, 6135, 195));
    Label1->setTextFormat(Qt::PlainText);
    SetAccessibleRole(Label1, QAccessible::StatusBar);
    Tell(Hint, false);

    setTabOrder(Versions, Text);
    setTabOrder(Text, Restore);
    setTabOrder(Restore, Cancel);

    // Escape reaches QDialog::reject, which closes the dialog as Cancel does.
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Restore, &QPushButton::clicked, this, &History::Choose);
    connect(Versions, &QTreeWidget::itemDoubleClicked, this, &History::Choose);
    connect(Versions, &QTreeWidget::currentItemChanged, this, &History::ShowSelected);
}

History::~History() = default;

void History::SetPage(const QString& Name, const QString& Shown)
{
    m_store.reset();
    m_versions.clear();
    m_shown.reset();
    {
        const QSignalBlocker quiet(Versions);
        Versions->clear();
    }
    m_textDue = false;
    const QString path = PageHistory::Beside(ProgramFolder());
    const std::optional<QByteArray> name = FileNameBytes(Name);
    // No store yet is no history yet; the window never makes one.
    if (name && QFileInfo::exists(path)) {
        m_store = std::make_unique<PageHistory>(path, 250, false);
        m_versions = m_store->Versions(*name);
        // The text the page has now is in no version of another size; only
        // then is it looked up by its bytes.
        std::optional<QByteArray> now;
        try {
            now = EncodeCodePage(Shown);
        } catch (const PlatformError&) {
            // Text the code page cannot hold is in no version.
        }
        if (now
            && std::any_of(m_versions.cbegin(), m_versions.cend(),
                [&now](const PageVersion& version) { return version.size == now->size(); })) {
            const std::optional<qint64> content = m_store->ContentOf(*now);
            std::erase_if(m_versions,
                [&content](const PageVersion& version) { return version.content == content; });
        }
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(m_versions.size()));
    for (const PageVersion& version : m_versions) {
        auto* item = new QTreeWidgetItem(
            QStringList { When(version.time), Why(version.reason), SizeOf(version.size) });
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    Versions->addTopLevelItems(items);
    Restore->setEnabled(!m_versions.empty());
    if (m_versions.empty()) {
        Tell(QStringLiteral("%1 has no earlier versions").arg(DisplayFileName(Name)), false);
        return;
    }
    // The first version's text is shown once the dialog is: a text of
    // megabytes takes a while to lay out, and the list need not wait for it.
    const QSignalBlocker quiet(Versions);
    Versions->setCurrentItem(items.front());
    m_textDue = true;
}

std::optional<QString> History::ShowModal()
{
    m_chosen.reset();
    Versions->setFocus();
    // Over the main window, frame on frame: a dialog centred by the system
    // lands a few pixels off where frames differ, and the window behind then
    // shows at its edges.
    if (QWidget* owner = parentWidget())
        move(owner->window()->pos());
    QTimer::singleShot(0, this, [this] {
        if (m_textDue)
            ShowSelected();
    });
    exec();
    // The store is not held open while nobody looks, and the text goes
    // while nobody waits for the dialog.
    m_store.reset();
    m_textDue = false;
    m_shown.reset();
    Text->clear();
    return std::exchange(m_chosen, std::nullopt);
}

void History::ShowSelected()
{
    m_textDue = false;
    m_shown.reset();
    const int row = Versions->indexOfTopLevelItem(Versions->currentItem());
    if (row < 0 || size_t(row) >= m_versions.size() || !m_store) {
        Text->clear();
        return;
    }
    try {
        m_shown = DecodeCodePage(m_store->Bytes(m_versions[size_t(row)].content));
    } catch (const HistoryError& error) {
        Text->clear();
        Restore->setEnabled(false);
        Tell(QStringLiteral("Could not read this version: ") + error.Description(), true);
        return;
    }
    // The view shows every kind of line break as one; the text restored
    // keeps them as they are.
    QString shown = *m_shown;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Text->setPlainText(shown);
    Restore->setEnabled(true);
    Tell(Hint, false);
}

void History::Choose()
{
    if (m_textDue)
        ShowSelected();
    if (!m_shown)
        return;
    m_chosen = m_shown;
    accept();
}

void History::Tell(const QString& message, bool error)
{
    Label1->setStyleSheet(error ? QStringLiteral("color: red") : QString());
    SetStatusMessage(Label1, message, error ? StatusKind::Alert : StatusKind::Note);
    ElideLabel(Label1, message, width() - 2 * Label1->x());
    Label1->setToolTip(error ? message : QString());
}
