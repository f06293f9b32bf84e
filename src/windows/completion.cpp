#include "windows/completion.h"

#include "platform/window_layout.h"
#include "windows/screen_reader.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyle>

#include <algorithm>

namespace {

// The most names shown at once; the rest are scrolled to.
constexpr int MostRows = 10;
// How wide the list may grow for long names, in pixels at 96 dots per inch.
constexpr int MostWidth = 360;
constexpr int LeastWidth = 120;

} // namespace

Completion::Completion(QPlainTextEdit* Editor)
    // A window of its own that never takes the focus: the editor keeps it,
    // and the keys go on there.
    : QWidget(Editor->window(), Qt::ToolTip | Qt::FramelessWindowHint)
    , m_editor(Editor)
{
    setObjectName(QStringLiteral("Completion"));
    // A reader hears the names as the list selects them, though the editor
    // keeps the focus: Qt tells the list's current item as it changes.
    SetAccessibleRole(this, QAccessible::Pane);
    setAccessibleName(QStringLiteral("Complete the link"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_model = new QStringListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("Names"));
    m_list->setAccessibleName(QStringLiteral("Pages to link to"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ShowSelectionWithoutFocus(m_list);
    m_none = new QLabel(this);
    m_none->setObjectName(QStringLiteral("None"));
    // The line that says no page can be offered is spoken as it comes.
    SetAccessibleRole(m_none, QAccessible::StatusBar);
    m_none->setTextFormat(Qt::PlainText);
    m_none->setFrameShape(QFrame::Box);
    m_none->setMargin(3);

    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        m_list->setCurrentIndex(index);
        Take();
    });
}

void Completion::ShowFor(const PageCompletion& Names, const QString& Prefix)
{
    m_names = Names;
    if (!m_names.Matching(Prefix).isEmpty()) {
        Close();
        Narrow(Prefix);
        return;
    }
    const QString none = Prefix.isEmpty() ? QStringLiteral("No page a link can name")
                                          : QStringLiteral("No page begins with %1").arg(Prefix);
    SetStatusMessage(m_none, none);
    m_none->setText(none);
    m_list->hide();
    m_none->show();
    Place(m_none);
    Open();
    // Spoken once it is shown: the line's window shows after the message.
    SpeakStatusMessage(m_none);
}

void Completion::Narrow(const QString& Prefix)
{
    // Every name is shown for a word not yet begun, but the list goes once
    // the letters it was narrowed by are all taken back.
    const PageNames names = (Prefix.isEmpty() && isVisible()) || m_none->isVisible()
        ? PageNames()
        : m_names.Matching(Prefix);
    if (names.isEmpty()) {
        Close();
        return;
    }
    m_model->setStringList(names);
    m_list->setCurrentIndex(m_model->index(0));
    m_none->hide();
    m_list->show();
    Place(m_list);
    m_list->scrollTo(m_list->currentIndex());
    Open();
}

void Completion::Open()
{
    if (isVisible())
        return;
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);
    m_editor->window()->installEventFilter(this);
    show();
}

QStringList Completion::Shown() const
{
    return isVisible() && m_list->isVisible() ? m_model->stringList() : QStringList();
}

// Below the caret, as wide as the longest name needs; above it where the
// screen ends below.
void Completion::Place(QWidget* shown)
{
    QSize size = shown->sizeHint();
    if (shown == m_list) {
        const int frame = 2 * m_list->frameWidth();
        const int rows = std::min(MostRows, m_model->rowCount());
        const int scrollBar
            = m_model->rowCount() > MostRows ? m_list->verticalScrollBar()->sizeHint().width() : 0;
        size = QSize(std::clamp(WidestName() + frame + scrollBar + 8, LeastWidth, MostWidth),
            rows * m_list->sizeHintForRow(0) + frame);
    }
    const QRect caret = m_editor->cursorRect();
    QPoint at = m_editor->viewport()->mapToGlobal(caret.bottomLeft());
    if (const QScreen* screen = m_editor->screen()) {
        const QRect available = screen->availableGeometry();
        if (at.y() + size.height() > available.bottom())
            at.setY(m_editor->viewport()->mapToGlobal(caret.topLeft()).y() - size.height());
        at.setX(std::clamp(at.x(), available.left(),
            std::max(available.left(), available.right() - size.width())));
    }
    setGeometry(QRect(at, size));
    shown->setGeometry(rect());
}

// How wide the names shown are at most. Only the longest few are measured:
// a list of every page holds thousands, and a name's width follows its
// length closely.
int Completion::WidestName() const
{
    constexpr qsizetype Measured = 16;
    QStringList longest = m_model->stringList();
    const auto longer = [](const QString& a, const QString& b) { return a.size() > b.size(); };
    if (longest.size() > Measured) {
        std::nth_element(longest.begin(), longest.begin() + Measured - 1, longest.end(), longer);
        longest.resize(Measured);
    }
    const QFontMetrics metrics(m_list->font());
    int widest = 0;
    for (const QString& name : longest)
        widest = std::max(widest, metrics.horizontalAdvance(name));
    return widest + 2 * m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list);
}

bool Completion::eventFilter(QObject* watched, QEvent* event)
{
    if (!isVisible())
        return QWidget::eventFilter(watched, event);
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The line that tells of no name goes with the next key, which the
        // editor takes as it comes, Escape but closing the line.
        if (m_none->isVisible()) {
            Close();
            return key->key() == Qt::Key_Escape;
        }
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            QApplication::sendEvent(m_list, key);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            Take();
            return true;
        case Qt::Key_Escape:
            Close();
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            // The caret leaves the letters typed; the editor moves it.
            Close();
            return false;
        default:
            return false;
        }
    }
    if ((watched == m_editor && event->type() == QEvent::FocusOut)
        || (watched == m_editor->viewport() && event->type() == QEvent::MouseButtonPress)
        || (watched == m_editor->window()
            && (event->type() == QEvent::Move || event->type() == QEvent::WindowDeactivate
                || event->type() == QEvent::Hide)))
        Close();
    return QWidget::eventFilter(watched, event);
}

void Completion::Take()
{
    const QModelIndex current = m_list->currentIndex();
    const QString name = current.isValid() ? current.data().toString() : QString();
    Close();
    if (!name.isEmpty())
        emit Chosen(name);
}

void Completion::Close()
{
    if (!isVisible())
        return;
    hide();
    m_editor->removeEventFilter(this);
    m_editor->viewport()->removeEventFilter(this);
    m_editor->window()->removeEventFilter(this);
    // The reader followed the list's items as if the focus were there; it
    // is told that the editor has it, so that it reads the caret's moves
    // again.
    if (m_editor->hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent focus(m_editor, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}
