// The steps beneath a formatted write: collecting text in the buffer and handing it over.
#pragma once

#include <stddef.h>

#include "output/response_stream.hpp"

// Adds COUNT characters of text to STREAM, handing over a full buffer when another character
// arrives. Returns false when a hand-over failed; the rest of TEXT is then dropped.
bool stream_put(text_stream& stream, const char* text, size_t count);

// On a device, lends the buffer to one formatted write, and hands its text over at the end of it.
void stream_begin_write(text_stream& stream);
bool stream_end_write(text_stream& stream);

// Translates each LF of BYTES to CR LF and writes the result out in pieces. Returns true when every
// byte went out; otherwise sets the stream's error state, and what the platform did not take is lost.
bool hand_over(text_stream& stream, const char* bytes, size_t count);
