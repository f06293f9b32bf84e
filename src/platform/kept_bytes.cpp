#include "platform/kept_bytes.h"

#include "platform/code_page.h"

bool HoldsKeptBytes(QStringView Text)
{
    if (!AnyUnit(Text.utf16(), Text.size(), InKeptRange))
        return false;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (IsKeptByteAt(Text, i))
            return true;
    }
    return false;
}

QString ReadBack(const QString& Text, const QString& Path)
{
    // Characters alone always read back as themselves: only a kept byte can
    // join what stands beside it.
    if (!HoldsKeptBytes(Text))
        return Text;
    return DecodeCodePage(EncodeCodePage(Text, Path));
}
