#pragma once

#include <Qt>
#include <QtGlobal>

class QKeyEvent;

// The platform's values for key and mouse events, as the editor control
// reports them.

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
