// Cache and console set-up at start.
#pragma once

void init_platform(void);
void cleanup_platform(void);
