// Line-end translation: how buffered text becomes the platform writes on standard output.
#include <stddef.h>
#include <string.h>

#include "output/stream_buffer.hpp"

// A piece closes at 1024 bytes; when its 1024th byte is the CR before an LF, the LF comes along.
static constexpr size_t piece_size = 1024;

static bool translate_and_write(const stream_sink& sink, const char* bytes, size_t count)
{
    char piece[piece_size + 1];
    size_t n = 0;
    while (count > 0) {
        // Copy up to the next LF, or until the piece is full, whichever comes first.
        size_t room = piece_size - n;
        size_t span = count < room ? count : room;
        const void* lf = memchr(bytes, '\n', span);
        size_t run = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - bytes) : span;
        memcpy(piece + n, bytes, run);
        n += run;
        bytes += run;
        count -= run;
        if (lf != nullptr) {
            piece[n++] = '\r';
            piece[n++] = '\n';
            ++bytes;
            --count;
        }
        if (n >= piece_size) {
            // A piece that is not taken whole ends the hand-over: what follows it would land out of order.
            if (sink.write(piece, n) != n)
                return false;
            n = 0;
        }
    }
    return n == 0 || sink.write(piece, n) == n;
}

bool hand_over(text_stream& stream, const char* bytes, size_t count)
{
    const stream_sink& sink = stream.sink;
    bool taken = false;
    if (sink.kind != output_none) {
        if (sink.append)
            sink.seek_end();
        taken = translate_and_write(sink, bytes, count);
    }
    // Unlike stdio, a failure does not stop later writes: each one tries the handle again.
    if (!taken)
        stream.error = true;
    return taken;
}
