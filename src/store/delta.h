#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The difference between two byte strings, for keeping many versions of a
// page that changes a little at a time: the bytes of Target as pieces copied
// from Base and bytes of its own. A delta starts with the length of Target;
// then each piece is a number n (7 bits a byte, lowest first): n / 2 bytes
// of its own follow when n is even, and when n is odd n / 2 bytes are copied
// from Base at the offset that follows as a number.

// The delta that makes Target of Base. What the two have in common at their
// ends is found exactly; between them, runs of 16 bytes or more that Base
// holds anywhere are copied. Never throws.
QByteArray MakeDelta(QByteArrayView Base, QByteArrayView Target);

// The bytes that Delta makes of Base, or nothing when Delta is no delta of
// Base (cut short, a copy beyond Base's end, a length that does not add up).
// Never throws.
std::optional<QByteArray> ApplyDelta(QByteArrayView Base, QByteArrayView Delta);
