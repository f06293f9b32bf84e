#pragma once

#include <QtGlobal>

// One character of UTF-8 at the start of some bytes: its code point and its
// length in bytes, or length 0 when no valid character starts there.
struct Utf8Sequence {
    char32_t code = 0;
    int length = 0;
};

// The valid, shortest-form UTF-8 sequence at the start of the Left bytes from
// Bytes (at least one): no surrogate, nothing above U+10FFFF. Never throws.
Utf8Sequence DecodeUtf8Sequence(const unsigned char* Bytes, qsizetype Left);
