// What the tests of the editor share: the looks of its characters read
// back and held against a fresh marking of the text's wiki words.

#pragma once

#include <QString>

class QTextCharFormat;
class RichTextBox;

// Whether a character format is the default look, or the link look.
bool IsDefaultLook(const QTextCharFormat& format);
bool IsLinkLook(const QTextCharFormat& format);

// Empty when every character of the control's document, line breaks
// included, looks as a fresh marking of the text's wiki words would leave it:
// the link look on the matches and the default look everywhere else; else
// where it does not. Text positions are counted along the blocks, a line
// break as long as the text's own.
QString MarksDifferFromAFreshMarking(const RichTextBox& box);
