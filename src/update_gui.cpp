// The display stage of the loop; the aircraft has no display, so it does nothing.
#include "update_gui.h"

int update_GUI(log_t* log_struct) {
    (void)log_struct;
    return 0;
}
