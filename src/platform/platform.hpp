// The narrow layer between childcgi's core and the operating system. Each platform implements it in
// one source file, which also holds the process start-up and exit path.
#pragma once

#include <stddef.h>

// What stands at the other end of standard output. It decides how the response stream buffers.
enum output_kind {
    output_none,    // no usable handle: nothing can be written
    output_device,  // a character device, such as a console or the null device
    output_pipe,    // a pipe or a socket
    output_disk,    // a disk file
};

// Stores environment variable NAME in BUFFER as a NUL-terminated string: its first CAPACITY - 1
// bytes when the value is longer, and "" when the variable is not set. Never fails.
void lookup_environment(const char* name, char* buffer, size_t capacity);

// Reads up to COUNT bytes of standard input into BYTES and returns how many it read: 0 at the end of
// input and on any failure (no standard input, a read error). A read interrupted by a signal before it
// read anything is retried, and one that would block waits until there is something to read.
size_t read_standard_input(char* bytes, size_t count);

// Hands COUNT bytes to standard output in one platform write and returns how many it took.
// A failed write takes 0; a write interrupted by a signal before it took anything is retried. Where
// the handle would block (the parent made it non-blocking), it waits until the handle has room and
// goes on with the bytes not yet taken, until all are taken or the handle fails.
size_t write_standard_output(const char* bytes, size_t count);

// Moves standard output to its end, for a handle opened to append. Failure goes unnoticed: the
// write that follows still lands somewhere the platform chooses.
void seek_standard_output_end();
