// The POSIX platform: start-up, environment lookup, standard output and the exit path.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
    // Only a file has an end to move to; on anything else the flag changes nothing, and asking costs a call.
    if (sink.kind == output_disk) {
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        sink.append = flags != -1 && (flags & O_APPEND) != 0;
    }
    return sink;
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
    ssize_t got;
    do
        got = read(STDIN_FILENO, bytes, count);
    while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<size_t>(got);
}

size_t write_standard_output(const char* bytes, size_t count)
{
    ssize_t taken;
    do
        taken = write(STDOUT_FILENO, bytes, count);
    while (taken < 0 && errno == EINTR);
    return taken < 0 ? 0 : static_cast<size_t>(taken);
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
