// The flight log: one row per automatic-flight iteration in memory, sent as text after the flight.
#pragma once

#include "type_def.h"

constexpr int LOG_STARTING_SIZE = 4096;

extern log_t logArray[3 * LOG_STARTING_SIZE];
extern int arrayIndex;
extern int arraySize;

int log_data(log_t* log_struct);
void updateLog(log_t log_struct);
void printLogging(void);
char* format(log_t log);
