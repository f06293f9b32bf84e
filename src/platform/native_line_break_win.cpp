#include "platform/native_line_break.h"

LineBreaks::Kind NativeLineBreak()
{
    return LineBreaks::Kind::CrLf;
}
