// The calculated channels, as tq4-read and tq4-monitor include them: they live
// in the application layer (app/Calculation.h), where the windows use them too.
#pragma once

#include "app/Calculation.h"
