#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// File names are bytes on POSIX systems, and nothing makes them valid UTF-8.
// A name maps to a string and back without loss: valid UTF-8 decodes as
// such, and every other byte, as well as every byte of a valid sequence that
// would decode into the escape range itself, becomes the private-use code
// point EscapeBase + byte. The mapping is a bijection between byte strings
// and the strings that DecodeFileName can give.

// The first code point of the escapes; the bytes 0x80 to 0xFF map to
// EscapeBase + 0x80 to EscapeBase + 0xFF.
inline constexpr char32_t FileNameEscapeBase = 0xF700;

// The string for the bytes of a name or path. Never throws.
QString DecodeFileName(QByteArrayView Bytes);

// The bytes of Name, or nothing when Name is not a string that DecodeFileName
// gives for any bytes (a lone surrogate, or escapes that decode to something
// else). Never throws.
std::optional<QByteArray> EncodeFileName(QStringView Name);
