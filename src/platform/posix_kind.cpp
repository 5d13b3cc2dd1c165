// The POSIX platform: which kind of standard output a file mode stands for.
#include <sys/stat.h>

#include "platform/handle_kind.hpp"

output_kind kind_of_mode(unsigned mode)
{
    if (S_ISCHR(mode))
        return output_device;
    // mod_cgid hands the child one end of a socket: it is read as a pipe is.
    if (S_ISFIFO(mode) || S_ISSOCK(mode))
        return output_pipe;
    // A block device takes the bytes as a file does, at its position.
    if (S_ISREG(mode) || S_ISBLK(mode))
        return output_disk;
    return output_none;
}
