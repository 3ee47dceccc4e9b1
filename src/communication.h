// Ground-link packets: building, parsing and acknowledging them, and dispatching commands.
//
// Wire format, N payload bytes, N + 8 in all: 0xBE, type, subtype, id low, id high, N low,
// N high, payload, then the XOR of every byte before it.
#pragma once

#include "type_def.h"

enum Message { BEGIN_CHAR = 190 };

int formatPacket(metadata_t* metadata, void* data, unsigned char** formattedCommand);
int parse_packet(unsigned char* packet, unsigned char** data, metadata_t* meta_data);
int processCommand(unsigned char* packet, modular_structs_t* structs);
