// The buffered text-mode stream through which every byte of the response reaches standard output.
#pragma once

#include <stddef.h>

#include "platform/platform.hpp"

// Where a stream's bytes go. The program fills it from the platform; tests put a recording sink here.
struct stream_sink {
    output_kind kind;
    bool append;  // move to the end before every hand-over
    size_t (*write)(const char* bytes, size_t count);  // returns how many bytes it took
    void (*seek_end)();
    void* (*allocate)(size_t size);  // nullptr when the memory cannot be had
};

// The size of the buffer that holds text before line-end translation.
inline constexpr size_t stream_buffer_size = 4096;

struct text_stream {
    stream_sink sink;
    char* block;        // the 4096 characters, once taken; kept for the life of the process
    char* buffer;       // what the text collects in now: block, or spare on a device without block
    size_t size;   // capacity of buffer; 0 while none is in use
    size_t fill;
    char spare[2];      // a device's stand-in when the block cannot be had
    bool unbuffered;    // the block could not be had, and a stream that is no device never retries
    bool error;         // set when a hand-over fails; never cleared, and nothing looks at it
};

// The response's own stream, on standard output, prepared by the platform's start-up.
extern text_stream response_stream;

// Starts STREAM afresh on SINK, holding nothing.
void stream_open(text_stream& stream, const stream_sink& sink);

// Formats FORMAT into STREAM. Conversions: %s inserts a NUL-terminated string unchanged, %h inserts
// one with HTML's special characters escaped, %d inserts an int in plain decimal. Returns the number
// of characters formatted, or -1 when a hand-over failed during the write; the text after that
// failure is dropped. On a device the text goes out before this returns.
int stream_printf(text_stream& stream, const char* format, ...);

// Hands over everything STREAM still holds: the exit path's last step.
void stream_flush(text_stream& stream);
