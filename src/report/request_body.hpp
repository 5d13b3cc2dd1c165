// The request body: taken from standard input and thrown away before the page goes out.
#pragma once

// Reads and discards as many bytes of standard input as CONTENT_LENGTH announces, stopping early at
// the end of input or a read error. A CONTENT_LENGTH that is not a plain decimal number reads nothing.
void discard_request_body();
