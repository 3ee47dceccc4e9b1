// Command table (placeholder).
#include "commands.h"

const MessageType MessageTypes[MAX_TYPE] = {};
