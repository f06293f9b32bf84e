#include "platform/window_layout.h"

void UseSystemControlFont()
{
    // Qt takes the desktop's own fonts from its platform theme already.
}
