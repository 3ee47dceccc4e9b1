// The firmware's entry: start-up, the control loop and the end of flight.
#pragma once

int main(void);
