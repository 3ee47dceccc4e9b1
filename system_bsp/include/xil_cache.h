// Cache control.
#pragma once

// Turns the data and instruction caches on or off separately; the host versions do nothing.
void Xil_DCacheEnable(void);
void Xil_DCacheDisable(void);
void Xil_ICacheEnable(void);
void Xil_ICacheDisable(void);
