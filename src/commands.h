// The command table of the ground protocol and its handlers.
#pragma once

#include "type_def.h"

// Maps the type and subtype bytes of a received packet to the function that carries the command
// out. processCommand checks both bytes against these limits, indexes MessageTypes with them and
// calls the handler found there with the payload and the shared structs.
constexpr int MAX_TYPE = 6;
constexpr int MAX_SUBTYPE = 100;

enum DataType { floatType = 0, intType = 1, stringType = 2 };

// packet points at the payload alone, past the seven header bytes. processCommand frees it once
// the handler returns, so the pointer must not be kept, and it ignores the result.
typedef int (*command_handler_t)(unsigned char* packet, int dataLen, modular_structs_t* structs);

typedef struct {
    char ID;
    char cmdText[100];
    char cmdDataType;
    // Null marks a slot without a command: processCommand returns -1, although parse_packet has
    // already acknowledged the packet.
    command_handler_t functionPtr;
} MessageSubtype;

typedef struct {
    char ID;
    // Position selects the command, not ID: subtype 7 must sit at index 7.
    MessageSubtype subtypes[MAX_SUBTYPE];
} MessageType;

// sendAck builds its header from the IDs of entry 0 and that entry's subtype 1.
extern const MessageType MessageTypes[MAX_TYPE];

// For an empty payload, processCommand passes a handler dataLen 0 and a non-null pointer to an
// uninitialised byte.
int debug(unsigned char* packet, int dataLen, modular_structs_t* structs);
int yawset(unsigned char* packet, int dataLen, modular_structs_t* structs);
int yawp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int yawd(unsigned char* packet, int dataLen, modular_structs_t* structs);
int rollset(unsigned char* packet, int dataLen, modular_structs_t* structs);
int rollp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int rolld(unsigned char* packet, int dataLen, modular_structs_t* structs);
int pitchset(unsigned char* packet, int dataLen, modular_structs_t* structs);
int pitchp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int pitchd(unsigned char* packet, int dataLen, modular_structs_t* structs);
int throttleset(unsigned char* packet, int dataLen, modular_structs_t* structs);
int throttlep(unsigned char* packet, int dataLen, modular_structs_t* structs);
int throttlei(unsigned char* packet, int dataLen, modular_structs_t* structs);
int throttled(unsigned char* packet, int dataLen, modular_structs_t* structs);
int accelreq(unsigned char* packet, int dataLen, modular_structs_t* structs);
int gyroreq(unsigned char* packet, int dataLen, modular_structs_t* structs);
int pitchanglereq(unsigned char* packet, int dataLen, modular_structs_t* structs);
int rollanglereq(unsigned char* packet, int dataLen, modular_structs_t* structs);
int accelresp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int gyroresp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int pitchangleresp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int rollangleresp(unsigned char* packet, int dataLen, modular_structs_t* structs);
int update(unsigned char* packet, int dataLen, modular_structs_t* structs);
int beginupdate(unsigned char* packet, int dataLen, modular_structs_t* structs);
int logdata(unsigned char* packet, int dataLen, modular_structs_t* structs);
int response(unsigned char* packet, int dataLen, modular_structs_t* structs);
