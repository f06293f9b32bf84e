#pragma once

#include <QAccessible>

class QAbstractItemView;
class QLabel;
class QString;
class QWidget;

// What screen readers are told about the windows beyond what Qt's own
// accessible interfaces say. Qt names most controls from what they show and
// gives them the role of their class; two things it cannot know: that a
// plain widget is the program's main window (a frame, not a filler), and that
// a label is the line where a window reports (a status bar, whose changes a
// reader wants to hear, errors as they come). Both systems' bridges
// (AT-SPI, UI Automation) serve these roles and names alike.

// Tells screen readers that widget is role: QAccessible::Window for a main
// window, QAccessible::Pane for a window of controls that is no dialog (a
// popup), QAccessible::StatusBar for a label that reports; a label so marked
// is named by its text until SetStatusMessage names it. Call it when the
// widget is made, before anything else is done to it: a reader's view of a
// widget is made once, at the first event or question about it. Changes
// nothing that the widget shows.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// Makes name the accessible name of window, which a reader says when it
// changes while the window is active, as when the main window shows another
// page; nothing when the window has that name already.
void SetWindowName(QWidget* window, const QString& name);

// Tells a reader, each time list (a list, a table or a tree) takes the
// focus, the item it has selected: a list whose first entry is selected
// before it is shown would otherwise tell the reader only that it is a list.
// Changes nothing that the list does.
void TellCurrentItemOnFocus(QAbstractItemView* list);

// How a status line's message reaches a reader: a note is there to be read
// (a hint), an alert is spoken as it comes (an error, a search that found
// nothing, a wait the user did not ask for).
enum class StatusKind { Note, Alert };

// Makes message, whole, the accessible name of the status line, which may
// show it cut short, and so tells a listening reader that it changed (one
// accessible name change); an alert on a line that is shown also shows the
// line's notification, which a reader speaks wherever the focus is. Nothing
// when the line has that name already, so that a message shown again is not
// told again. Call it before the line shows the message; an empty message
// empties the line. Costs a string's reference when no reader listens.
void SetStatusMessage(QLabel* line, const QString& message, StatusKind kind = StatusKind::Note);

// Speaks the message that SetStatusMessage gave line as an alert, now: for a
// line in a window that shows only after its message is set, as a popup does,
// and for a message shown again that is to be heard again. Nothing when the
// line is not shown, says nothing, or no reader listens.
void SpeakStatusMessage(QLabel* line);
