#include "rich_text.h"
