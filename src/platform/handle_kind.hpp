// How each platform tells the kind of standard output from what the system says of the handle. Each
// mapping lives in a small source of its platform's own, apart from the start-up, so a unit test can call it.
#pragma once

#include "platform/platform.hpp"

// POSIX (posix_kind.cpp): the kind for a file mode as fstat reports it.
output_kind kind_of_mode(unsigned mode);

// Win32 (win32_kind.cpp): the kind for an answer of GetFileType.
output_kind kind_of_file_type(unsigned long type);
