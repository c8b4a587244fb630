// The front end's settings record (settings.h).
#include "frontend/settings.h"

SfxSettings gSettings;
