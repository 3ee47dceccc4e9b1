// Position updates from motion capture: the 28-byte payload into a quadPosition_t.
#pragma once

#include "type_def.h"

constexpr int UPDATE_SIZE = 28;

int processUpdate(unsigned char* update, quadPosition_t* currentQuadPosition);
float getFloat(unsigned char* str, int pos);
int getInt(unsigned char* str, int pos);
