#pragma once

#include <QString>
#include <QStringView>

// The kept bytes of a text read through the code page (see code_page.h): the
// unpaired low surrogates U+DC00 to U+DCFF, each of which stands for the byte
// of its low eight bits. A unit of that range right after a high surrogate is
// no kept byte but the second half of a character beyond U+FFFF.

inline constexpr char16_t KeptByteBase = 0xDC00;

// The kept byte for Byte.
constexpr char16_t KeptByte(unsigned char Byte)
{
    return char16_t(KeptByteBase + Byte);
}

// Whether Unit is in the range of the kept bytes. Never throws.
constexpr bool InKeptRange(char16_t Unit)
{
    return (Unit & 0xFF00) == KeptByteBase;
}

// Whether the unit at Index of Text is a kept byte. Never throws.
inline bool IsKeptByteAt(QStringView Text, qsizetype Index)
{
    return InKeptRange(Text[Index].unicode()) && (Index == 0 || !Text[Index - 1].isHighSurrogate());
}

// The byte that the kept byte Unit stands for.
constexpr char ByteKept(char16_t Unit)
{
    return char(Unit & 0xFF);
}

// Whether Test holds for any of the Size units from Data. It runs in blocks
// of a fixed length, without an early exit, so that the compiler vectorises
// it: texts are long and nearly always hold no such unit.
template <typename Unit, typename Test> bool AnyUnit(const Unit* Data, qsizetype Size, Test test)
{
    constexpr qsizetype Block = 32;
    bool found = false;
    qsizetype i = 0;
    for (; i + Block <= Size; i += Block) {
        unsigned char any = 0;
        for (qsizetype j = 0; j < Block; ++j)
            any |= test(Data[i + j]) ? 1 : 0;
        found |= any != 0;
    }
    for (; i < Size; ++i)
        found |= test(Data[i]);
    return found;
}

// Whether Text holds a kept byte. Never throws.
bool HoldsKeptBytes(QStringView Text);

// What the bytes of Text read back as: Text itself, unless kept bytes stand
// where the bytes around them make a character with them (a lead byte kept
// before a typed letter that is a valid trail byte, kept bytes that a
// deletion joins into a UTF-8 sequence). Throws as EncodeCodePage does.
QString ReadBack(const QString& Text, const QString& Path = QString());
