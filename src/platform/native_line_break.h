#pragma once

#include "editor/line_breaks.h"

// The line break of the system's own text files and edit controls: CR LF on
// Windows, LF elsewhere. A page that has no line break yet takes it for the
// ones typed into it. Never throws.
LineBreaks::Kind NativeLineBreak();
