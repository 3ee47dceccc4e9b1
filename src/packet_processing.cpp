// Position updates (placeholder).
#include "packet_processing.h"

int processUpdate(unsigned char* update, quadPosition_t* currentQuadPosition) {
    (void)update;
    (void)currentQuadPosition;
    return 0;
}
float getFloat(unsigned char* str, int pos) {
    (void)str;
    (void)pos;
    return 0.0f;
}
int getInt(unsigned char* str, int pos) {
    (void)str;
    (void)pos;
    return 0;
}
