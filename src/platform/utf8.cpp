#include "platform/utf8.h"

Utf8Sequence DecodeUtf8Sequence(const unsigned char* Bytes, qsizetype Left)
{
    const unsigned char lead = Bytes[0];
    int length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if (lead < 0x80)
        return { lead, 1 };
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (Left < length)
        return {};
    for (int i = 1; i < length; ++i) {
        if ((Bytes[i] & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (Bytes[i] & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return { code, length };
}
