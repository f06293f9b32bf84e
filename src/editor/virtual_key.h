#pragma once

#include <Qt>
#include <QtGlobal>

class QKeyEvent;

// The platform's values for key and mouse events, as the editor control
// reports them.

// The codes of the keys that the program binds or names: Windows virtual-key
// codes. A letter's code is its capital's ASCII code.
namespace Key {
constexpr qint16 Backspace = 0x08;
constexpr qint16 Tab = 0x09;
constexpr qint16 Enter = 0x0D;
constexpr qint16 Escape = 0x1B;
constexpr qint16 Space = 0x20;
constexpr qint16 Left = 0x25;
constexpr qint16 Up = 0x26;
constexpr qint16 Right = 0x27;
constexpr qint16 Down = 0x28;
constexpr qint16 F = 'F';
constexpr qint16 H = 'H';
constexpr qint16 O = 'O';
constexpr qint16 W = 'W';
constexpr qint16 F1 = 0x70;
constexpr qint16 F2 = 0x71;
constexpr qint16 F3 = 0x72;
} // namespace Key

// The modifier bits, and the sets of them that bindings name.
namespace Modifier {
constexpr qint16 None = 0;
constexpr qint16 Shift = 1;
constexpr qint16 Ctrl = 2;
constexpr qint16 Alt = 4;
} // namespace Modifier

// The button numbers.
namespace Button {
constexpr qint16 Left = 1;
constexpr qint16 Right = 2;
constexpr qint16 Middle = 4;
constexpr qint16 Back = 8;
constexpr qint16 Forward = 16;
} // namespace Button

// The Windows virtual-key code of the key (Backspace 8, Enter 13 for both
// Return and the keypad's Enter, Escape 27, letters and digits as their capital
// ASCII codes; punctuation as on a US keyboard). 0 when the key has no code
// here, such as a letter that only another keyboard layout has.
qint16 VirtualKeyCode(const QKeyEvent& event);

// The modifier bits: 1 Shift, 2 Ctrl, 4 Alt. Other modifiers give no bit.
qint16 ShiftBits(Qt::KeyboardModifiers modifiers);

// The button number: 1 left, 2 right, 4 middle, and beyond those three 8 for
// the back button and 16 for the forward button (the first and the second
// extra button); 0 for any other button.
qint16 ButtonCode(Qt::MouseButton button);
