#include "editor/text_transfer.h"

#include <QMimeData>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

// What the control's own copies and drags carry beside the text: which
// selection of which text they were made of.
const QString kSelectionFormat = QStringLiteral("application/x-quillory-selection");

// A line break pasted or dropped, in any of its forms, as the one that the
// document makes a block boundary of.
QString WithPlainBreaks(const QString& value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\r') {
            if (i + 1 < value.size() && value.at(i + 1) == u'\n')
                ++i;
            text += u'\n';
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            text += u'\n';
        } else {
            text += c;
        }
    }
    return text;
}

// The plain text of what is pasted or dropped: a clipboard that offers only
// HTML (some programs do) gives the text that the HTML shows.
QString PlainTextOf(const QMimeData& data)
{
    if (data.hasText())
        return data.text();
    return QTextDocumentFragment::fromHtml(data.html()).toPlainText();
}

} // namespace

TextTransfer::TextTransfer(const void* owner)
    : m_owner(owner)
{
}

QMimeData* TextTransfer::DataOf(const QString& text, quint64 revision, int from, int to) const
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(kSelectionFormat, Mark(revision, from, to));
    return data;
}

bool TextTransfer::IsMadeOf(const QMimeData& data, quint64 revision, int from, int to) const
{
    return data.data(kSelectionFormat) == Mark(revision, from, to);
}

bool TextTransfer::HasText(const QMimeData& data)
{
    return data.hasText() || data.hasHtml();
}

QString TextTransfer::TextOf(const QMimeData& data)
{
    return WithPlainBreaks(PlainTextOf(data));
}

QTextCursor TextTransfer::Move(
    QTextDocument& document, int from, int to, int at, const QString& moved)
{
    QTextCursor cursor(&document);
    cursor.setPosition(at);
    cursor.insertText(moved);
    int end = cursor.position();
    const int shift = at < from ? end - at : 0;
    cursor.setPosition(from + shift);
    cursor.setPosition(to + shift, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (at > to) {
        at -= to - from;
        end -= to - from;
    }
    cursor.setPosition(at);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return cursor;
}

QByteArray TextTransfer::Mark(quint64 revision, int from, int to) const
{
    return QByteArray::number(quintptr(m_owner)) + ' ' + QByteArray::number(revision) + ' '
        + QByteArray::number(from) + ' ' + QByteArray::number(to);
}
