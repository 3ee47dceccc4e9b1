// A ground-side file that reaches into the simulator: the include check must refuse it.
#include "ground/station.h"
  #  include "sim/board/board.h"
