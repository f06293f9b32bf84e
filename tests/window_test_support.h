// Helpers the window tests share: pages written and read from outside the
// program, and the main window started and looked into.

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class Browser;
class QLabel;
class RichTextBox;

// Writes content to the page file name in pagesFolder, as another program
// would; the folder must exist.
void WritePage(const QString& pagesFolder, const QString& name, const QByteArray& content);

// The content of the page file name in pagesFolder, empty when it cannot be
// read. Saves are written by the page's own thread: the window is asked to
// finish them first, as leaving the page would, so that the file read is the
// one the keys typed so far leave.
QByteArray ReadPage(const QString& pagesFolder, const QString& name);

// A main window, shown and exposed.
std::unique_ptr<Browser> Start();

RichTextBox* Editor(Browser& browser);

// The line under the editor, once the saves typed so far have told what
// became of them.
QLabel* HintLine(Browser& browser);

void PlaceCaret(RichTextBox* editor, int position);
