#include "editor_test_support.h"

#include "editor/rich_text_box.h"
#include "store/page.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include <vector>

bool IsDefaultLook(const QTextCharFormat& format)
{
    return !format.fontUnderline() && !format.hasProperty(QTextFormat::ForegroundBrush);
}

bool IsLinkLook(const QTextCharFormat& format)
{
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
}

QString MarksDifferFromAFreshMarking(const RichTextBox& box)
{
    const QString text = box.GetText();
    std::vector<bool> link(std::size_t(text.size()), false);
    for (const Match& match : WikiWordsIn(text)) {
        for (qint32 i = match.FirstIndex(); i < match.FirstIndex() + match.Length(); ++i)
            link[std::size_t(i)] = true;
    }
    const QTextDocument* document = box.document();
    if (!IsDefaultLook(document->firstBlock().charFormat()))
        return "the first block's own format";
    qsizetype at = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            for (int i = 0; i < fragment.length(); ++i) {
                const qsizetype position = at + fragment.position() - block.position() + i;
                const bool wanted = link[std::size_t(position)];
                if (wanted ? !IsLinkLook(format) : !IsDefaultLook(format))
                    return QString("character %1 of \"%2\"").arg(position).arg(text);
            }
        }
        at += block.length() - 1;
        if (!block.next().isValid())
            break;
        // A boundary that is no line break of the text splits a long line.
        const qsizetype breakLength = text.mid(at, 2) == "\r\n"                  ? 2
            : at < text.size() && (text.at(at) == u'\n' || text.at(at) == u'\r') ? 1
                                                                                 : 0;
        if (breakLength > 0 && !IsDefaultLook(block.next().charFormat()))
            return QString("line break at %1").arg(at);
        at += breakLength;
    }
    return QString();
}
