#pragma once

#include <QString>

// The full path of the folder that holds the program file, without a trailing
// separator (but for the root folder, "/").
QString ProgramFolder();

// Tests run the program's code against a folder of their own; an empty path
// goes back to the real program folder.
void SetProgramFolderForTesting(const QString& path);

// The platform's path separator as a string: "\" on Windows, "/" elsewhere.
QString PathSeparator();
