#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "platform/kept_bytes.h"

// The 8-bit code page of text files: on Windows the system's ANSI code page,
// elsewhere always Windows-1252.
//
// Every byte of a file is kept, also one that the code page gives no
// character: an undefined byte (in Windows-1252 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D), a lead byte of two-byte characters without a valid trail byte, a
// trail byte on its own, a sequence that UTF-8 does not allow. Each such byte
// decodes to a kept byte, one unpaired low surrogate of its own, U+DC00 plus
// the byte, which the editor shows as a replacement mark and which encodes
// back to that same byte. No character of any code page decodes to an
// unpaired surrogate, so the text of every file encodes back to the file's
// own bytes, and a kept byte is one position in the text, as every other
// character is: positions in the text are those of the editor. Only
// characters encode through the code page.

// The number of the code page: 1252 for Windows-1252, 932 for the Japanese
// one, 65001 for UTF-8. Never throws.
int CodePageNumber();

// Whether every character of the code page is one byte, so that a byte below
// 0x80 is always its ASCII character and no other byte is part of one: ASCII
// words can then be found in the raw bytes. True for Windows-1252; on Windows
// false for the system code pages of two-byte characters (Japanese, Chinese
// and Korean systems: 932, 936, 949, 950), where the second byte of a
// character can look like ASCII, and for UTF-8. Never throws.
bool CodePageIsSingleByte();

// The characters of Bytes, and a kept byte for each byte that is no
// character. Never throws.
QString DecodeCodePage(QByteArrayView Bytes);

// The bytes of Text: each kept byte as its byte, each character through the
// code page. Throws PlatformError, with Path, naming the first character the
// code page cannot hold (its U+ code and the character itself); nothing is
// returned then. The C1 controls U+0080 to U+009F are no characters of the
// code pages of one or two bytes a character: the bytes that stand for them
// there are kept bytes.
QByteArray EncodeCodePage(QStringView Text, const QString& Path = QString());

// Throws as EncodeCodePage does when Text holds a character the code page
// cannot hold, and makes nothing: a check that costs no copy of the text.
void CheckCodePage(QStringView Text, const QString& Path = QString());
