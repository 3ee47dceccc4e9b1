// Packet framing and command dispatch (placeholder).
#include "communication.h"

int formatPacket(metadata_t* metadata, void* data, unsigned char** formattedCommand) {
    (void)metadata;
    (void)data;
    *formattedCommand = nullptr;
    return -1;
}
int parse_packet(unsigned char* packet, unsigned char** data, metadata_t* meta_data) {
    (void)packet;
    (void)data;
    (void)meta_data;
    return -1;
}
int processCommand(unsigned char* packet, modular_structs_t* structs) {
    (void)packet;
    (void)structs;
    return -1;
}
