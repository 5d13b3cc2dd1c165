// The Win32 platform: which kind of standard output an answer of GetFileType stands for.
#include <windows.h>

#include "platform/handle_kind.hpp"

output_kind kind_of_file_type(unsigned long type)
{
    switch (type) {
    case FILE_TYPE_CHAR: return output_device;
    case FILE_TYPE_PIPE: return output_pipe;
    case FILE_TYPE_DISK: return output_disk;
    // FILE_TYPE_UNKNOWN, for a handle that names nothing, and FILE_TYPE_REMOTE: nothing the stream can trust.
    default: return output_none;
    }
}
