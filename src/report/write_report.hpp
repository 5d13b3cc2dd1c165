// The entry function: one diagnostic page for one CGI request.
#pragma once

// Writes the whole response to response_stream and returns the exit status, which is always 0.
// ENVIRONMENT is what the start-up hands over; the page asks the process environment by name instead.
int write_report(int argument_count, char** arguments, char** environment);
