// A growable, zero-terminated byte buffer with an explicit length and a hard size limit; its
// operations are reached through pointers stored in the record itself.
#pragma once

enum {
    STRINGBUILDER_SUCCESS = 0,
    STRINGBUILDER_AT_MAX_CAPACITY = 1,
    STRINGBUILDER_NO_MEM_FOR_EXPANSION = 2,
    STRINGBUILDER_ILLEGALARGUMENT = 3,
};

constexpr int STRINGBUILDER_DEFAULT_INITIAL_CAPACITY = 16;
constexpr int STRINGBUILDER_DEFAULT_MAX_CAPACITY = 1024;

typedef struct stringBuilder_s stringBuilder_t;
struct stringBuilder_s {
    char* buf;        // capacity bytes, owned
    int length;       // content bytes; buf[length] is 0
    int capacity;     // bytes allocated for buf
    int maxCapacity;  // largest capacity it may grow to
    int (*addStr)(stringBuilder_t*, char*);
    int (*addStrAt)(stringBuilder_t*, char*, int);
    int (*addChar)(stringBuilder_t*, char);
    int (*addCharAt)(stringBuilder_t*, char, int);
    int (*removeCharAt)(stringBuilder_t*, int);
    void (*clear)(stringBuilder_t*);
};

stringBuilder_t* stringBuilder_createWithMaxCapacity(int initialCapacity, int maxCapacity);
stringBuilder_t* stringBuilder_createWithInitialCapacity(int initialCapacity);
stringBuilder_t* stringBuilder_create();
void stringBuilder_free(stringBuilder_t* sb);
int stringBuilder_addChar(stringBuilder_t* sb, char c);
int stringBuilder_addCharAt(stringBuilder_t* sb, char c, int index);
int stringBuilder_addStr(stringBuilder_t* sb, char* str);
int stringBuilder_addStrAt(stringBuilder_t* sb, char* str, int index);
int stringBuilder_removeCharAt(stringBuilder_t* sb, int index);
void stringBuilder_clear(stringBuilder_t* sb);
int stringBuilder_maybeExpand(stringBuilder_t* sb);
