// The response stream's buffer: when text collects, when it is handed over, and the exit flush.
#include "output/response_stream.hpp"

#include <string.h>

#include "output/stream_buffer.hpp"

constinit text_stream response_stream{};

void stream_open(text_stream& stream, const stream_sink& sink)
{
    stream = text_stream{};
    stream.sink = sink;
}

// A stream that is no device takes its buffer when the first character arrives, and keeps it.
static void take_block(text_stream& stream)
{
    stream.block = static_cast<char*>(stream.sink.allocate(stream_buffer_size));
    if (stream.block == nullptr) {
        stream.unbuffered = true;
        return;
    }
    stream.buffer = stream.block;
    stream.size = stream_buffer_size;
}

bool stream_put(text_stream& stream, const char* text, size_t count)
{
    if (count == 0)
        return true;
    if (stream.size == 0 && !stream.unbuffered)
        take_block(stream);
    if (stream.unbuffered) {
        for (size_t i = 0; i < count; ++i)
            if (!hand_over(stream, text + i, 1))
                return false;
        return true;
    }
    while (count > 0) {
        if (stream.fill == stream.size) {
            // The arriving character starts the emptied buffer, whether or not the hand-over took.
            bool taken = hand_over(stream, stream.buffer, stream.fill);
            stream.buffer[0] = *text++;
            stream.fill = 1;
            --count;
            if (!taken)
                return false;
            continue;
        }
        size_t room = stream.size - stream.fill;
        size_t n = count < room ? count : room;
        memcpy(stream.buffer + stream.fill, text, n);
        stream.fill += n;
        text += n;
        count -= n;
    }
    return true;
}

void stream_begin_write(text_stream& stream)
{
    // Without its block, this one write makes do with two characters; the next one asks again.
    if (stream.block == nullptr)
        stream.block = static_cast<char*>(stream.sink.allocate(stream_buffer_size));
    stream.buffer = stream.block != nullptr ? stream.block : stream.spare;
    stream.size = stream.block != nullptr ? stream_buffer_size : sizeof stream.spare;
    stream.fill = 0;
}

bool stream_end_write(text_stream& stream)
{
    size_t fill = stream.fill;
    stream.fill = 0;
    return fill == 0 || hand_over(stream, stream.buffer, fill);
}

void stream_flush(text_stream& stream)
{
    if (stream.fill > 0)
        stream_end_write(stream);
}
