#include "editor/virtual_key.h"

#include <QKeyEvent>

namespace {

// Keys whose code does not follow from a range of Qt keys. Shifted digits and
// punctuation give the code of their key on a US layout, since Qt names the
// character the key produced rather than the key.
struct KeyCode {
    int key;
    qint16 code;
};

constexpr KeyCode kKeyCodes[] = {
    { Qt::Key_Backspace, Key::Backspace },
    { Qt::Key_Tab, Key::Tab },
    { Qt::Key_Backtab, Key::Tab },
    { Qt::Key_Clear, 0x0C },
    { Qt::Key_Return, Key::Enter },
    { Qt::Key_Enter, Key::Enter },
    { Qt::Key_Shift, 0x10 },
    { Qt::Key_Control, 0x11 },
    { Qt::Key_Alt, 0x12 },
    { Qt::Key_AltGr, 0x12 },
    { Qt::Key_Pause, 0x13 },
    { Qt::Key_CapsLock, 0x14 },
    { Qt::Key_Escape, Key::Escape },
    { Qt::Key_Space, Key::Space },
    { Qt::Key_PageUp, 0x21 },
    { Qt::Key_PageDown, 0x22 },
    { Qt::Key_End, 0x23 },
    { Qt::Key_Home, 0x24 },
    { Qt::Key_Left, Key::Left },
    { Qt::Key_Up, Key::Up },
    { Qt::Key_Right, Key::Right },
    { Qt::Key_Down, Key::Down },
    { Qt::Key_Print, 0x2C },
    { Qt::Key_Insert, 0x2D },
    { Qt::Key_Delete, 0x2E },
    { Qt::Key_Help, 0x2F },
    { Qt::Key_ParenRight, '0' },
    { Qt::Key_Exclam, '1' },
    { Qt::Key_At, '2' },
    { Qt::Key_NumberSign, '3' },
    { Qt::Key_Dollar, '4' },
    { Qt::Key_Percent, '5' },
    { Qt::Key_AsciiCircum, '6' },
    { Qt::Key_Ampersand, '7' },
    { Qt::Key_Asterisk, '8' },
    { Qt::Key_ParenLeft, '9' },
    { Qt::Key_Meta, 0x5B },
    { Qt::Key_Menu, 0x5D },
    { Qt::Key_NumLock, 0x90 },
    { Qt::Key_ScrollLock, 0x91 },
    { Qt::Key_Semicolon, 0xBA },
    { Qt::Key_Colon, 0xBA },
    { Qt::Key_Equal, 0xBB },
    { Qt::Key_Plus, 0xBB },
    { Qt::Key_Comma, 0xBC },
    { Qt::Key_Less, 0xBC },
    { Qt::Key_Minus, 0xBD },
    { Qt::Key_Underscore, 0xBD },
    { Qt::Key_Period, 0xBE },
    { Qt::Key_Greater, 0xBE },
    { Qt::Key_Slash, 0xBF },
    { Qt::Key_Question, 0xBF },
    { Qt::Key_QuoteLeft, 0xC0 },
    { Qt::Key_AsciiTilde, 0xC0 },
    { Qt::Key_BracketLeft, 0xDB },
    { Qt::Key_BraceLeft, 0xDB },
    { Qt::Key_Backslash, 0xDC },
    { Qt::Key_Bar, 0xDC },
    { Qt::Key_BracketRight, 0xDD },
    { Qt::Key_BraceRight, 0xDD },
    { Qt::Key_Apostrophe, 0xDE },
    { Qt::Key_QuoteDbl, 0xDE },
};

// The keypad's own keys have codes of their own; its Enter is Enter, and with
// Num Lock off its digits arrive as arrows and the like, coded as those.
qint16 KeypadCode(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return qint16(0x60 + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Asterisk:
        return 0x6A;
    case Qt::Key_Plus:
        return 0x6B;
    case Qt::Key_Minus:
        return 0x6D;
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return 0x6E;
    case Qt::Key_Slash:
        return 0x6F;
    default:
        return 0;
    }
}

} // namespace

qint16 VirtualKeyCode(const QKeyEvent& event)
{
    const int key = event.key();
    if (event.modifiers() & Qt::KeypadModifier) {
        if (const qint16 code = KeypadCode(key))
            return code;
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return qint16(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return qint16(Key::F1 + (key - Qt::Key_F1));
    for (const KeyCode& entry : kKeyCodes) {
        if (entry.key == key)
            return entry.code;
    }
    return 0;
}

qint16 ShiftBits(Qt::KeyboardModifiers modifiers)
{
    qint16 bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= Modifier::Shift;
    if (modifiers & Qt::ControlModifier)
        bits |= Modifier::Ctrl;
    if (modifiers & Qt::AltModifier)
        bits |= Modifier::Alt;
    return bits;
}

qint16 ButtonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return Button::Left;
    case Qt::RightButton:
        return Button::Right;
    case Qt::MiddleButton:
        return Button::Middle;
    case Qt::BackButton:
        return Button::Back;
    case Qt::ForwardButton:
        return Button::Forward;
    default:
        return 0;
    }
}
