#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The 8-bit code page of text files: Windows-1252. Every byte decodes to one
// character (the five bytes the code page leaves undefined, 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D, to U+0081, U+008D, U+008F, U+0090 and U+009D), so that any
// file, a binary one too, reads and writes back byte for byte. The bytes below
// 0x80 are ASCII and no other byte decodes to an ASCII character, so ASCII
// words can be searched for in the raw bytes.

// Whether every character of the code page is one byte, so that a byte below
// 0x80 is always its ASCII character and no other byte is part of one: ASCII
// words can then be found in the raw bytes. True for Windows-1252; on Windows
// false for the system code pages of two-byte characters (Japanese, Chinese
// and Korean systems: 932, 936, 949, 950), where the second byte of a
// character can look like ASCII, and for UTF-8. Never throws.
bool CodePageIsSingleByte();

// The characters of Bytes, one per byte. Never throws.
QString DecodeCodePage(QByteArrayView Bytes);

// The bytes of Text, one per character. Throws PlatformError, with Path, naming
// the first character the code page cannot hold (its U+ code and the character
// itself); nothing is returned then.
QByteArray EncodeCodePage(QStringView Text, const QString& Path = QString());

// Throws as EncodeCodePage does when Text holds a character the code page
// cannot hold, and makes nothing: a check that costs no copy of the text.
void CheckCodePage(QStringView Text, const QString& Path = QString());
