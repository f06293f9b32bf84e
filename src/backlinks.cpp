#include "backlinks.h"
