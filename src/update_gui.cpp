// A loop stage that does nothing: the aircraft has no display.
#include "update_gui.h"

int update_GUI(log_t* log_struct) {
    (void)log_struct;
    return 0;
}
