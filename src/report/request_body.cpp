// Taking the request body off standard input, so that the server can go on to read the page.
//
// The page never shows the body, but a server that writes the body to the child before it reads the
// answer (Apache's mod_cgid, fcgiwrap) blocks, or loses the page, when the child leaves it unread.
#include "report/request_body.hpp"

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.hpp"

// CONTENT_LENGTH is looked up with room for one character more than the 256 it may have: one that
// fills the room was cut, and is no length that any server sends.
static constexpr size_t length_longest = 256;

// Static, so that a body of any size costs reads and no memory; a GET never touches it.
static char body_buffer[64 * 1024];

// The body's length, when TEXT is a non-empty run of ASCII digits; a number too large for 64 bits
// stands for "up to the end of input".
static bool body_length(const char* text, uint64_t& length)
{
    if (*text == '\0')
        return false;
    length = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (i == length_longest || text[i] < '0' || text[i] > '9')
            return false;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
    }
    return true;
}

void discard_request_body()
{
    char text[length_longest + 2];
    lookup_environment("CONTENT_LENGTH", text, sizeof text);
    uint64_t remaining = 0;
    if (!body_length(text, remaining))
        return;
    // Never past the announced length: a server may keep standard input open after the body.
    while (remaining > 0) {
        size_t want = remaining < sizeof body_buffer ? static_cast<size_t>(remaining) : sizeof body_buffer;
        size_t got = read_standard_input(body_buffer, want);
        if (got == 0)
            break;
        remaining -= got;
    }
}
