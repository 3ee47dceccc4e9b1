// Flight log (placeholder).
#include "log_data.h"

log_t logArray[3 * LOG_STARTING_SIZE];
int arrayIndex = 0;
int arraySize = LOG_STARTING_SIZE;

int log_data(log_t* log_struct) {
    updateLog(*log_struct);
    return 0;
}
void updateLog(log_t log_struct) {
    if (arrayIndex < arraySize - 1) logArray[arrayIndex++] = log_struct;
}
void printLogging(void) {}
char* format(log_t log) {
    (void)log;
    return nullptr;
}
