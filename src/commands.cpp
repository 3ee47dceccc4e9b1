// The command table of the ground protocol and its handlers: the setting commands that change a
// setpoint or a gain and answer with a text response, and the placeholders that only trace.
#include "commands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication.h"
#include "uart.h"

namespace {

constexpr int RESPONSE_BUFFER_SIZE = 255;
constexpr int SETTING_DATA_LEN = 4;  // one little-endian IEEE 754 single

struct setting_t {
    const char* handler;         // names the handler in its error line
    const char* trace;           // console trace of the stored value, or nullptr
    const char* responseFormat;  // the response text, value with two decimals
    bool echoResponse;           // the response text also as a console line
    bool dumpBytes;              // each response byte on the console before it is sent
};

// A payload of any other length is not a value: storing its first bytes, or bytes beyond it, could
// set a gain to garbage in flight.
bool takeValue(const setting_t& s, const unsigned char* packet, int dataLen, float* value) {
    if (dataLen != SETTING_DATA_LEN) {
        std::printf("ERROR (%s): Expected a 4-byte value, got %d bytes; nothing set\r\n", s.handler,
                    dataLen);
        return false;
    }
    std::memcpy(value, packet, sizeof *value);
    // NaN or an infinity as a gain or setpoint would reach the motors through every controller
    // downstream. The bits are printed, not the value: C libraries spell NaN differently.
    if (!std::isfinite(*value)) {
        unsigned bits;
        std::memcpy(&bits, value, sizeof bits);
        std::printf("ERROR (%s): Value 0x%08x is not a finite number; nothing set\r\n", s.handler,
                    bits);
        return false;
    }
    return true;
}

void respond(const setting_t& s, double stored) {
    char text[RESPONSE_BUFFER_SIZE];
    std::memset(text, 0, sizeof text);
    if (s.trace != nullptr) std::printf(s.trace, stored);
    std::snprintf(text, sizeof text, s.responseFormat, stored);
    if (s.echoResponse) std::puts(text);

    metadata_t md;
    md.begin_char = BEGIN_CHAR;
    md.msg_type = static_cast<unsigned char>(MessageTypes[5].ID);
    md.msg_subtype = static_cast<unsigned char>(MessageTypes[5].subtypes[1].ID);
    md.msg_id = 0;
    md.data_len = static_cast<int>(std::strlen(text)) + 1;

    unsigned char* image = nullptr;
    if (formatPacket(&md, text, &image) != 0) return;  // formatPacket has reported it
    for (int i = 0; i < md.data_len + 8; i++) {
        if (s.dumpBytes) std::printf("%d: 0x%x\n", i, image[i]);
        uart0_sendByte(image[i]);
    }
    std::free(image);
}

// Setpoints are doubles (widened from the float sent), gains are floats stored as sent; both are
// read back from the field for the trace and the response.
int setDouble(const setting_t& s, unsigned char* packet, int dataLen, double* target) {
    float value;
    if (!takeValue(s, packet, dataLen, &value)) return 0;
    *target = value;
    respond(s, *target);
    return 0;
}

int setFloat(const setting_t& s, unsigned char* packet, int dataLen, float* target) {
    float value;
    if (!takeValue(s, packet, dataLen, &value)) return 0;
    *target = value;
    respond(s, *target);
    return 0;
}

constexpr setting_t YAWSET = {"yawset", nullptr, "Successfully set desired yaw to %.2f radians\r\n",
                              true, true};
constexpr setting_t YAWP = {"yawp", "function for yawp: %f\n",
                            "Successfully set yaw Kp to %.2f\r\n", true, false};
constexpr setting_t YAWD = {"yawd", "function for yawd: %f\n",
                            "Successfully set yaw Kd to %.2f\r\n", true, false};
constexpr setting_t ROLLSET = {"rollset", "function for rollset: %f\n",
                               "Successfully set desired roll to %.2f radians\r\n", false, false};
constexpr setting_t ROLLP = {"rollp", "function for rollp: %f\n",
                             "Successfully set roll Kp to %.2f\r\n", false, false};
constexpr setting_t ROLLD = {"rolld", "function for rolld: %f\n",
                             "Successfully set roll Kd to %.2f\r\n", false, false};
constexpr setting_t PITCHSET = {"pitchset", "function for pitchset: %f\n",
                                "Successfully set desired pitch to %.2f radians\r\n", false, false};
constexpr setting_t PITCHP = {"pitchp", "function for pitchp: %f\n",
                              "Successfully set pitch Kp to %.2f\r\n", false, false};
constexpr setting_t PITCHD = {"pitchd", "function for pitchd: %f\n",
                              "Successfully set pitch Kd to %.2f\r\n", false, false};
constexpr setting_t THROTTLESET = {"throttleset", "function for throttleset: %f\n",
                                   "Successfully set desired altitude to %.2f meters\r\n", false,
                                   false};
constexpr setting_t THROTTLEP = {"throttlep", "function for throttlep: %f\n",
                                 "Successfully set alt Kp to %.2f\r\n", false, false};
constexpr setting_t THROTTLEI = {"throttlei", "function for throttlei: %f\n",
                                 "Successfully set alt Ki to %.2f\r\n", false, false};
constexpr setting_t THROTTLED = {"throttled", "function for throttled: %f\n",
                                 "Successfully set alt Kd to %.2f\r\n", false, false};

}  // namespace

int yawset(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setDouble(YAWSET, packet, dataLen, &structs->setpoint_struct.desiredQuadPosition.yaw);
}
int yawp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(YAWP, packet, dataLen, &structs->parameter_struct.yaw_angle_pid.Kp);
}
int yawd(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(YAWD, packet, dataLen, &structs->parameter_struct.yaw_angle_pid.Kd);
}
int rollset(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setDouble(ROLLSET, packet, dataLen, &structs->setpoint_struct.desiredQuadPosition.roll);
}
int rollp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(ROLLP, packet, dataLen, &structs->parameter_struct.roll_angle_pid.Kp);
}
int rolld(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(ROLLD, packet, dataLen, &structs->parameter_struct.roll_angle_pid.Kd);
}
int pitchset(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setDouble(PITCHSET, packet, dataLen,
                     &structs->setpoint_struct.desiredQuadPosition.pitch);
}
int pitchp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(PITCHP, packet, dataLen, &structs->parameter_struct.pitch_angle_pid.Kp);
}
int pitchd(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(PITCHD, packet, dataLen, &structs->parameter_struct.pitch_angle_pid.Kd);
}
int throttleset(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setDouble(THROTTLESET, packet, dataLen,
                     &structs->setpoint_struct.desiredQuadPosition.alt_pos);
}
int throttlep(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(THROTTLEP, packet, dataLen, &structs->parameter_struct.alt_pid.Kp);
}
int throttlei(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(THROTTLEI, packet, dataLen, &structs->parameter_struct.alt_pid.Ki);
}
int throttled(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return setFloat(THROTTLED, packet, dataLen, &structs->parameter_struct.alt_pid.Kd);
}

int debug(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    (void)packet;
    (void)dataLen;
    (void)structs;
    std::puts("function for debug");
    return 0;
}
int update(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return debug(packet, dataLen, structs);
}
int beginupdate(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    (void)packet;
    (void)dataLen;
    (void)structs;
    return 0;
}

int accelreq(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    (void)packet;
    (void)dataLen;
    (void)structs;
    std::puts("function for accelreq");
    return 0;
}
int gyroreq(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int pitchanglereq(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int rollanglereq(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int accelresp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int gyroresp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int pitchangleresp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}
int rollangleresp(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    return accelreq(packet, dataLen, structs);
}

// The text ends at its zero byte; one without it is shown up to dataLen and never past it.
int logdata(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    (void)structs;
    std::printf("Logging: %.*s\n", dataLen, reinterpret_cast<const char*>(packet));
    return 0;
}
int response(unsigned char* packet, int dataLen, modular_structs_t* structs) {
    (void)structs;
    std::printf("This is the response: %.*s\n", dataLen, reinterpret_cast<const char*>(packet));
    return 0;
}

// Every slot not listed is all zero: no text, no handler.
constexpr MessageType MessageTypes[MAX_TYPE] = {
    {0,
     {
         {0, "debug", stringType, debug},
         {1, "ack", intType, nullptr},
     }},
    {1,
     {
         {0, "setyaw", floatType, yawset},
         {1, "setyawp", floatType, yawp},
         {2, "setyawd", floatType, yawd},
         {3, "setroll", floatType, rollset},
         {4, "setrollp", floatType, rollp},
         {5, "setrolld", floatType, rolld},
         {6, "setpitch", floatType, pitchset},
         {7, "setpitchp", floatType, pitchp},
         {8, "setpitchd", floatType, pitchd},
         {9, "setthrottle", floatType, throttleset},
         {10, "setthrottlep", floatType, throttlep},
         {11, "setthrottlei", floatType, throttlei},
         {12, "setthrottled", floatType, throttled},
     }},
    {2,
     {
         {0, "accelreq", floatType, accelreq},
         {1, "gyroreq", floatType, gyroreq},
         {2, "reqpitchangle", floatType, pitchanglereq},
         {3, "reqrollangle", floatType, rollanglereq},
     }},
    {3,
     {
         {0, "respaccel", floatType, accelresp},
         {1, "respgyro", floatType, gyroresp},
         {2, "resppitchangle", floatType, pitchangleresp},
         {3, "resprollangle", floatType, rollangleresp},
     }},
    {4,
     {
         {0, "update", stringType, update},
         {1, "beginupdate", stringType, beginupdate},
     }},
    {5,
     {
         {0, "log", stringType, logdata},
         {1, "response", stringType, response},
     }},
};

namespace {
// Every filled entry's ID is its index, which the aircraft's own packets rely on.
constexpr bool idsMatchIndices() {
    for (int t = 0; t < MAX_TYPE; t++) {
        if (MessageTypes[t].ID != t) return false;
        for (int s = 0; s < MAX_SUBTYPE; s++) {
            const MessageSubtype& e = MessageTypes[t].subtypes[s];
            if (e.cmdText[0] != 0 && e.ID != s) return false;
        }
    }
    return true;
}
static_assert(idsMatchIndices());
}  // namespace
