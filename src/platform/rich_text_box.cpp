#include "platform/rich_text_box.h"
