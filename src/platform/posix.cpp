// The POSIX platform: start-up, environment lookup, standard output and the exit path.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/response_stream.hpp"
#include "platform/handle_kind.hpp"
#include "platform/platform.hpp"
#include "report/write_report.hpp"

namespace {

output_kind standard_output_kind()
{
    struct stat status;
    if (fstat(STDOUT_FILENO, &status) != 0)
        return output_none;
    return kind_of_mode(status.st_mode);
}

// The stream asks for its block once and keeps it: a static one serves, and spares the program a heap.
void* stream_block(size_t)
{
    static char block[stream_buffer_size];
    return block;
}

stream_sink standard_output_sink()
{
    stream_sink sink{standard_output_kind(), false, write_standard_output, seek_standard_output_end, stream_block};
    // Only a file has an end to move to, and a size limit (ulimit -f) that kills the process at the write
    // that passes it. Ignored, the signal leaves that write failing with EFBIG, which loses the rest of
    // the page as a full disk does. On anything else neither applies, and asking costs a call.
    if (sink.kind == output_disk) {
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        sink.append = flags != -1 && (flags & O_APPEND) != 0;
        signal(SIGXFSZ, SIG_IGN);
    }
    return sink;
}

// A parent may hand down descriptors it made non-blocking: they refuse what they cannot take at once.
// That is no failure, only a wait, as a blocking descriptor would have made.
bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits, for as long as it takes, until FD is ready for EVENTS. False when it never can be: its far end
// is gone with nothing left to read, or the descriptor is in error.
bool wait_until_ready(int fd, short events)
{
    pollfd ready{fd, events, 0};
    int n;
    do
        n = poll(&ready, 1, -1);
    while (n < 0 && errno == EINTR);
    return n > 0 && (ready.revents & events) != 0;
}

// A blocking descriptor takes a part only when it can take no more (a full disk, a size limit); a
// non-blocking one, when it had room for no more just now.
bool takes_parts_when_full(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// A caller that passed no arguments leaves argv empty, or (since Linux 5.18) one empty string. The
// page then shows the program file's path as its first argument. Without /proc (a bare chroot)
// the arguments stay as they came.
bool program_path_arguments(char**& arguments)
{
    static char path[PATH_MAX];
    static char* path_arguments[2] = {path, nullptr};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    arguments = path_arguments;
    return true;
}

}  // namespace

void lookup_environment(const char* name, char* buffer, size_t capacity)
{
    const char* value = getenv(name);
    size_t n = 0;
    if (value != nullptr)
        for (; n + 1 < capacity && value[n] != '\0'; ++n)
            buffer[n] = value[n];
    buffer[n] = '\0';
}

size_t read_standard_input(char* bytes, size_t count)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, bytes, count);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR && (!would_block(errno) || !wait_until_ready(STDIN_FILENO, POLLIN)))
            return 0;
    }
}

size_t write_standard_output(const char* bytes, size_t count)
{
    size_t taken = 0;
    for (;;) {
        ssize_t n = write(STDOUT_FILENO, bytes + taken, count - taken);
        if (n >= 0) {
            taken += static_cast<size_t>(n);
            // The rest of a part that a non-blocking descriptor took is offered again once it has room.
            if (taken == count || !takes_parts_when_full(STDOUT_FILENO))
                return taken;
        } else if (errno != EINTR && (!would_block(errno) || !wait_until_ready(STDOUT_FILENO, POLLOUT))) {
            return taken;
        }
    }
}

void seek_standard_output_end()
{
    lseek(STDOUT_FILENO, 0, SEEK_END);
}

int main(int argument_count, char** arguments, char** environment)
{
    // A reader that hangs up must not kill the child: the write fails, and the page runs to its end.
    signal(SIGPIPE, SIG_IGN);
    stream_open(response_stream, standard_output_sink());
    if ((argument_count == 0 || (argument_count == 1 && arguments[0][0] == '\0')) &&
        program_path_arguments(arguments))
        argument_count = 1;
    int status = write_report(argument_count, arguments, environment);
    stream_flush(response_stream);
    _exit(status);
}
