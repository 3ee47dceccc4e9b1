// Ground-link packets in memory: framing an image, checking and acknowledging a received one, and
// handing a command to its handler in the command table.
#include "communication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "uart.h"

namespace {

constexpr int HEADER_SIZE = 7;  // begin, type, subtype, id (2), length (2)
constexpr int ACK_DATA_LEN = 4;

unsigned char xorOf(const unsigned char* bytes, int count) {
    unsigned char sum = 0;
    for (int i = 0; i < count; i++) sum ^= bytes[i];
    return sum;
}

// Sends the acknowledgement of msg_id; 0 on success, -1 when its image could not be allocated.
int sendAck(int msg_id) {
    unsigned char idBytes[ACK_DATA_LEN] = {
        static_cast<unsigned char>(msg_id & 0xFF),
        static_cast<unsigned char>((msg_id >> 8) & 0xFF),
        static_cast<unsigned char>((msg_id >> 16) & 0xFF),
        static_cast<unsigned char>((msg_id >> 24) & 0xFF),
    };
    metadata_t ack;
    ack.begin_char = BEGIN_CHAR;
    ack.msg_type = static_cast<unsigned char>(MessageTypes[0].ID);
    ack.msg_subtype = static_cast<unsigned char>(MessageTypes[0].subtypes[1].ID);
    ack.msg_id = 0;
    ack.data_len = ACK_DATA_LEN;

    unsigned char* image = nullptr;
    if (formatPacket(&ack, idBytes, &image) != 0) return -1;
    for (int i = 0; i < ack.data_len + 8; i++) uart0_sendByte(image[i]);
    std::free(image);
    return 0;
}

}  // namespace

int formatPacket(metadata_t* metadata, void* data, unsigned char** formattedCommand) {
    const int dataLen = metadata->data_len;
    unsigned char* image =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(dataLen) + 8));
    *formattedCommand = image;
    if (image == nullptr) {
        std::printf("ERROR (formatPacket): No memory for a packet of %d bytes\r\n", dataLen + 8);
        return -1;
    }
    image[0] = metadata->begin_char;
    image[1] = metadata->msg_type;
    image[2] = metadata->msg_subtype;
    image[3] = static_cast<unsigned char>(metadata->msg_id & 0xFF);
    image[4] = static_cast<unsigned char>((metadata->msg_id >> 8) & 0xFF);
    image[5] = static_cast<unsigned char>(dataLen & 0xFF);
    image[6] = static_cast<unsigned char>((dataLen >> 8) & 0xFF);
    if (dataLen > 0) std::memcpy(image + HEADER_SIZE, data, static_cast<std::size_t>(dataLen));
    image[HEADER_SIZE + dataLen] = xorOf(image, HEADER_SIZE + dataLen);
    return 0;
}

// A corrupted packet is dropped rather than carried out: a wrong gain, setpoint or position jump
// in flight is worse than a command the ground station sends again for want of an ack. The
// checksum is therefore checked before anything is allocated or written, so a rejected packet
// leaves *data and *meta_data untouched and nothing to release.
int parse_packet(unsigned char* packet, unsigned char** data, metadata_t* meta_data) {
    if (packet[0] != BEGIN_CHAR) {
        std::puts("The first packet byte is not the begin char.");
        return -1;
    }
    metadata_t md;
    md.begin_char = packet[0];
    md.msg_type = packet[1];
    md.msg_subtype = packet[2];
    md.msg_id = packet[3] + 256 * packet[4];
    md.data_len = packet[5] + 256 * packet[6];

    const unsigned char packet_checksum = packet[HEADER_SIZE + md.data_len];
    const unsigned char calculated_checksum = xorOf(packet, HEADER_SIZE + md.data_len);
    if (packet_checksum != calculated_checksum) {
        std::printf("Checksums did not match (Ferrun): 0x%02x\t0x%02x\n", packet_checksum,
                    calculated_checksum);
        return -1;
    }

    // At least one byte, so that an empty payload still has a copy to hand over and release.
    unsigned char* payload = static_cast<unsigned char*>(
        std::malloc(md.data_len > 0 ? static_cast<std::size_t>(md.data_len) : 1));
    if (payload == nullptr) {
        std::printf("ERROR (parse_packet): No memory for a payload of %d bytes\r\n", md.data_len);
        return -1;
    }
    if (md.data_len > 0)
        std::memcpy(payload, packet + HEADER_SIZE, static_cast<std::size_t>(md.data_len));

    // Without its acknowledgement the sender will repeat the packet, so it must not be acted on.
    if (sendAck(md.msg_id) != 0) {
        std::free(payload);
        return -1;
    }
    *meta_data = md;
    *data = payload;
    return 0;
}

int processCommand(unsigned char* packet, modular_structs_t* structs) {
    std::puts("Process Command.");
    unsigned char* data = nullptr;
    metadata_t md;
    if (parse_packet(packet, &data, &md) != 0) {
        std::puts("Packet is not valid.");
        return -1;
    }

    command_handler_t handler = nullptr;
    if (md.msg_type < MAX_TYPE && md.msg_subtype < MAX_SUBTYPE)
        handler = MessageTypes[md.msg_type].subtypes[md.msg_subtype].functionPtr;
    if (handler == nullptr) {
        std::printf("ERROR (processCommand): No command for type %d subtype %d; ignored\r\n",
                    md.msg_type, md.msg_subtype);
        std::free(data);
        return -1;
    }
    handler(data, md.data_len, structs);
    std::free(data);
    return 0;
}
