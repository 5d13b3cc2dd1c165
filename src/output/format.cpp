// Formatted writes into a text stream: the conversions %s, %h and %d.
#include <stdarg.h>
#include <string.h>

#include "output/response_stream.hpp"
#include "output/stream_buffer.hpp"

// Every value from outside that reaches the page passes here, so none of it can become markup.
static constexpr const char* html_specials = "&<>\"'";

static const char* html_entity(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return "&#39;";  // the last of html_specials
    }
}

// Each put_* adds its text to COUNT and returns false when a hand-over failed.
static bool put_text(text_stream& stream, const char* text, size_t n, long& count)
{
    count += static_cast<long>(n);
    return stream_put(stream, text, n);
}

static bool put_escaped(text_stream& stream, const char* text, long& count)
{
    for (;;) {
        size_t run = strcspn(text, html_specials);
        if (!put_text(stream, text, run, count))
            return false;
        text += run;
        if (*text == '\0')
            return true;
        const char* entity = html_entity(*text++);
        if (!put_text(stream, entity, strlen(entity), count))
            return false;
    }
}

static bool put_decimal(text_stream& stream, int value, long& count)
{
    char digits[12];
    char* p = digits + sizeof digits;
    // Unsigned, so that the most negative int has a magnitude too.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do
        *--p = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (value < 0)
        *--p = '-';
    return put_text(stream, p, static_cast<size_t>(digits + sizeof digits - p), count);
}

int stream_printf(text_stream& stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool device = stream.sink.kind == output_device;
    if (device)
        stream_begin_write(stream);
    long count = 0;
    bool taken = true;
    const char* p = format;
    while (taken && *p != '\0') {
        if (*p != '%' || (p[1] != 's' && p[1] != 'h' && p[1] != 'd')) {
            const char* run = p++;
            while (*p != '\0' && *p != '%')
                ++p;
            taken = put_text(stream, run, static_cast<size_t>(p - run), count);
            continue;
        }
        if (p[1] == 's') {
            const char* text = va_arg(args, const char*);
            taken = put_text(stream, text, strlen(text), count);
        } else if (p[1] == 'h') {
            taken = put_escaped(stream, va_arg(args, const char*), count);
        } else {
            taken = put_decimal(stream, va_arg(args, int), count);
        }
        p += 2;
    }
    va_end(args);
    if (device && !stream_end_write(stream))
        taken = false;
    return taken ? static_cast<int>(count) : -1;
}
