#include "windows/find_line.h"

#include "windows/screen_reader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

namespace {

const QString NotFound = QStringLiteral("Not found in the page");

// The box's share of the line: enough for a few words.
constexpr int BoxWidth = 160;

} // namespace

FindLine::FindLine(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FindLine"));
    QFont font = this->font();
    // The size of the hint line it stands in for.
    font.setPointSizeF(8);
    setFont(font);

    m_label = new QLabel(QStringLiteral("Find:"), this);
    FindText = new QLineEdit(this);
    FindText->setObjectName(QStringLiteral("FindText"));
    FindText->setAccessibleName(QStringLiteral("Find"));
    // The label names the box to a reader; it has no shortcut of its own.
    m_label->setBuddy(FindText);
    // The line is as high as the hint line's strip; a frame would not fit.
    FindText->setFrame(false);
    FindText->setFixedWidth(BoxWidth);
    FindText->installEventFilter(this);
    FindStatus = new QLabel(this);
    // In place of the window's status line, what came of the search and the
    // window's errors are told as that line tells them.
    SetAccessibleRole(FindStatus, QAccessible::StatusBar);
    FindStatus->setObjectName(QStringLiteral("FindStatus"));
    // Red by its palette: a style sheet would also give the label a font of
    // the sheet's making, which in the first window was not the one the
    // windows take but the first face of Qt's list, a serif one.
    QPalette red = FindStatus->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    FindStatus->setPalette(red);
    FindStatus->setMinimumWidth(0);
    FindStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FindStatus->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 4, 1);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    layout->addWidget(FindText);
    layout->addWidget(FindStatus, 1);

    connect(FindText, &QLineEdit::textEdited, this, &FindLine::TextEdited);
}

QString FindLine::Text() const
{
    return FindText->text();
}

void FindLine::Open()
{
    show();
    raise();
    // The focus first: a reader takes the box as focused once its selection
    // moves, and would not say that it came there.
    FindText->setFocus();
    FindText->selectAll();
}

void FindLine::ShowStatus(bool found, const QString& errors)
{
    QString status = found ? QString() : NotFound;
    if (!errors.isEmpty())
        status += (status.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + errors;
    FindStatus->setToolTip(status == NotFound ? QString() : status);
    FindStatus->setProperty("status", status);
    SetStatusMessage(FindStatus, status, StatusKind::Alert);
    ElideStatus();
}

bool FindLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FindText && event->type() == QEvent::FocusIn)
        emit Entered();
    // The status is cut to the width that the line leaves it.
    if (watched == FindStatus && event->type() == QEvent::Resize)
        ElideStatus();
    if (watched != FindText || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers
        = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if ((enter || key->key() == Qt::Key_F3) && modifiers == Qt::NoModifier) {
        emit NextAsked();
        return true;
    }
    if ((enter || key->key() == Qt::Key_F3) && modifiers == Qt::ShiftModifier) {
        emit PreviousAsked();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        emit CloseAsked();
        return true;
    }
    if (key->key() == Qt::Key_F && modifiers == Qt::ControlModifier) {
        FindText->selectAll();
        return true;
    }
    // Going back and forward is the window's, wherever the focus is.
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
        && modifiers == Qt::AltModifier) {
        emit(key->key() == Qt::Key_Left ? BackAsked() : ForwardAsked());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FindLine::ElideStatus()
{
    const QString status = FindStatus->property("status").toString();
    FindStatus->setText(
        FindStatus->fontMetrics().elidedText(status, Qt::ElideRight, FindStatus->width()));
}
