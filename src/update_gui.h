// A loop stage kept for a display that the aircraft does not have.
#pragma once

#include "type_def.h"

int update_GUI(log_t* log_struct);
