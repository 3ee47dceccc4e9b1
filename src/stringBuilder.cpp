// The growable byte buffer of the ground link.
#include "stringBuilder.h"

#include <cstdlib>

// Returns a builder the caller must release with stringBuilder_free, or null when the capacities
// are not positive, the initial one exceeds the maximum, or either allocation fails.
stringBuilder_t* stringBuilder_createWithMaxCapacity(int initialCapacity, int maxCapacity) {
    if (initialCapacity > maxCapacity || initialCapacity <= 0 || maxCapacity <= 0) return nullptr;
    stringBuilder_t* sb = static_cast<stringBuilder_t*>(std::malloc(sizeof(stringBuilder_t)));
    if (sb == nullptr) return nullptr;
    sb->buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(initialCapacity)));
    if (sb->buf == nullptr) {
        std::free(sb);
        return nullptr;
    }
    sb->addStr = stringBuilder_addStr;
    sb->addStrAt = stringBuilder_addStrAt;
    sb->addChar = stringBuilder_addChar;
    sb->addCharAt = stringBuilder_addCharAt;
    sb->removeCharAt = stringBuilder_removeCharAt;
    sb->clear = stringBuilder_clear;
    sb->length = 0;
    sb->capacity = initialCapacity;
    sb->maxCapacity = maxCapacity;
    // The check that initialCapacity is at least 1 guarantees room for this terminator.
    sb->buf[0] = 0;
    return sb;
}

stringBuilder_t* stringBuilder_createWithInitialCapacity(int initialCapacity) {
    return stringBuilder_createWithMaxCapacity(initialCapacity, STRINGBUILDER_DEFAULT_MAX_CAPACITY);
}

stringBuilder_t* stringBuilder_create() {
    return stringBuilder_createWithMaxCapacity(STRINGBUILDER_DEFAULT_INITIAL_CAPACITY,
                                               STRINGBUILDER_DEFAULT_MAX_CAPACITY);
}

void stringBuilder_free(stringBuilder_t* sb) {
    if (sb == nullptr) return;
    if (sb->buf != nullptr) std::free(sb->buf);
    std::free(sb);
}

// Makes room for one more character. On any failure the old buffer, length and capacity stay as
// they were.
int stringBuilder_maybeExpand(stringBuilder_t* sb) {
    if (sb == nullptr || sb->buf == nullptr) return STRINGBUILDER_ILLEGALARGUMENT;
    // The extra 1 is the terminator's byte: with capacity 16, length 14 still fits another
    // character, while length 15 forces growth to 32.
    if (sb->length + 1 < sb->capacity) return STRINGBUILDER_SUCCESS;
    if (sb->capacity >= sb->maxCapacity) return STRINGBUILDER_AT_MAX_CAPACITY;
    int newCapacity = 2 * sb->capacity;
    if (newCapacity < 2) newCapacity = 2;
    // Growth stops exactly at the maximum, so the content can reach maxCapacity - 1 bytes, 1023 by
    // default.
    if (newCapacity > sb->maxCapacity) newCapacity = sb->maxCapacity;
    char* newBuf = static_cast<char*>(std::malloc(static_cast<std::size_t>(newCapacity)));
    if (newBuf == nullptr) return STRINGBUILDER_NO_MEM_FOR_EXPANSION;
    // The bound is inclusive so that the terminator is copied too.
    for (int i = 0; i <= sb->length; i++) newBuf[i] = sb->buf[i];
    sb->capacity = newCapacity;
    std::free(sb->buf);
    sb->buf = newBuf;
    return STRINGBUILDER_SUCCESS;
}

// An index equal to length appends; a larger one is refused.
int stringBuilder_addCharAt(stringBuilder_t* sb, char c, int index) {
    if (sb == nullptr || sb->buf == nullptr || index < 0 || index > sb->length)
        return STRINGBUILDER_ILLEGALARGUMENT;
    int result = stringBuilder_maybeExpand(sb);
    if (result != STRINGBUILDER_SUCCESS) return result;
    // Runs from the terminator downwards so no byte is overwritten before it has moved: inserting
    // b at 1 in "ac" moves the 0 to 3, then c to 2.
    for (int i = sb->length; i >= index; i--) sb->buf[i + 1] = sb->buf[i];
    sb->buf[index] = c;
    sb->length++;
    return STRINGBUILDER_SUCCESS;
}

int stringBuilder_addChar(stringBuilder_t* sb, char c) {
    if (sb == nullptr || sb->buf == nullptr) return STRINGBUILDER_ILLEGALARGUMENT;
    return stringBuilder_addCharAt(sb, c, sb->length);
}

// Stops at the first failure, leaving the characters already added in place.
int stringBuilder_addStr(stringBuilder_t* sb, char* str) {
    if (sb == nullptr || sb->buf == nullptr) return STRINGBUILDER_ILLEGALARGUMENT;
    for (int i = 0; str[i] != 0; i++) {
        int result = sb->addChar(sb, str[i]);
        if (result != STRINGBUILDER_SUCCESS) return result;
    }
    return STRINGBUILDER_SUCCESS;
}

int stringBuilder_addStrAt(stringBuilder_t* sb, char* str, int index) {
    if (sb == nullptr || sb->buf == nullptr) return STRINGBUILDER_ILLEGALARGUMENT;
    for (int i = 0; str[i] != 0; i++) {
        // Advancing the index with i keeps the order of str: "xy" put at 1 in "ab" gives "axyb".
        int result = sb->addCharAt(sb, str[i], index + i);
        if (result != STRINGBUILDER_SUCCESS) return result;
    }
    return STRINGBUILDER_SUCCESS;
}

int stringBuilder_removeCharAt(stringBuilder_t* sb, int index) {
    if (sb == nullptr || sb->buf == nullptr || index < 0 || index >= sb->length)
        return STRINGBUILDER_ILLEGALARGUMENT;
    // The last step copies the terminator down, so the shortened content stays zero-terminated.
    for (int i = index; i < sb->length; i++) sb->buf[i] = sb->buf[i + 1];
    sb->length--;
    return STRINGBUILDER_SUCCESS;
}

// Keeps the buffer and its grown capacity for reuse.
void stringBuilder_clear(stringBuilder_t* sb) {
    sb->length = 0;
    sb->buf[0] = 0;
}
