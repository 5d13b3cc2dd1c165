// The Win32 platform: start-up, environment lookup, standard output and the exit path.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "output/response_stream.hpp"
#include "platform/handle_kind.hpp"
#include "platform/platform.hpp"
#include "report/write_report.hpp"

// The command line is split as the C runtime splits it, with no wildcard expansion: a server's
// arguments are shown as it wrote them.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The C runtime's flags for a descriptor handed down in the start-up information.
constexpr unsigned char descriptor_open = 0x01;
constexpr unsigned char descriptor_pipe = 0x08;
constexpr unsigned char descriptor_append = 0x20;
constexpr unsigned char descriptor_device = 0x40;
constexpr int descriptor_limit = 2048;

HANDLE output_handle = nullptr;
HANDLE input_handle = nullptr;
bool input_opened = false;

// A parent that hands its descriptors down puts them in the start-up information's reserved block:
// an int count, a flag byte for each descriptor, then a handle for each. Returns DESCRIPTOR's flags
// and its handle when the parent handed it down open, and 0 otherwise.
unsigned char inherited_descriptor(int descriptor, HANDLE& handle)
{
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    const unsigned char* block = startup.lpReserved2;
    size_t block_size = startup.cbReserved2;
    int count = 0;
    if (block == nullptr || block_size < sizeof count)
        return 0;
    memcpy(&count, block, sizeof count);
    if (count > descriptor_limit)
        count = descriptor_limit;
    // Believe no count that the block is too small to hold.
    if (count <= descriptor || block_size < sizeof count + static_cast<size_t>(count) * (1 + sizeof(HANDLE)))
        return 0;
    unsigned char flags = block[sizeof count + static_cast<size_t>(descriptor)];
    HANDLE found;
    memcpy(&found, block + sizeof count + static_cast<size_t>(count) + static_cast<size_t>(descriptor) * sizeof found,
           sizeof found);
    if ((flags & descriptor_open) == 0 || found == INVALID_HANDLE_VALUE || found == nullptr)
        return 0;
    handle = found;
    return flags;
}

output_kind standard_output_kind()
{
    output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output_handle == nullptr || output_handle == INVALID_HANDLE_VALUE)
        return output_none;
    return kind_of_file_type(GetFileType(output_handle));
}

stream_sink standard_output_sink()
{
    stream_sink sink{output_none, false, write_standard_output, seek_standard_output_end, malloc};
    unsigned char flags = inherited_descriptor(1, output_handle);
    if (flags == 0) {
        sink.kind = standard_output_kind();
        return sink;
    }
    sink.kind = (flags & descriptor_device) != 0 ? output_device
              : (flags & descriptor_pipe) != 0   ? output_pipe
                                                 : output_disk;
    sink.append = (flags & descriptor_append) != 0;
    return sink;
}

// An empty command line gives the program file's path as the one argument, kept whole even when it
// holds spaces: cut at them, it would name files that are not there.
bool program_path_arguments(char**& arguments)
{
    static char path[MAX_PATH + 1];
    static char* path_arguments[2] = {path, nullptr};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    arguments = path_arguments;
    return true;
}

// A parent may hand down a pipe it set to refuse to wait (PIPE_NOWAIT): a write then takes what fits
// and a read of an empty pipe fails at once. That is no failure, only a wait, as a pipe in the usual
// mode would have made; and a pipe has no readiness to wait for, so the program sleeps a millisecond
// between tries.
bool refuses_to_wait(HANDLE handle)
{
    DWORD state = 0;
    return GetNamedPipeHandleStateA(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
           (state & PIPE_NOWAIT) != 0;
}

}  // namespace

void lookup_environment(const char* name, char* buffer, size_t capacity)
{
    DWORD needed = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
    if (needed < capacity) {
        // 0 is a variable that is not set, or set empty; the buffer may then hold anything.
        buffer[needed] = '\0';
        return;
    }
    // Too long for the buffer: Windows then leaves it untouched and tells the size it needs.
    buffer[0] = '\0';
    char* whole = static_cast<char*>(malloc(needed));
    if (whole == nullptr)
        return;
    if (GetEnvironmentVariableA(name, whole, needed) < needed) {
        memcpy(buffer, whole, capacity - 1);
        buffer[capacity - 1] = '\0';
    }
    free(whole);
}

size_t read_standard_input(char* bytes, size_t count)
{
    // Looked up at the first read, so that a request without a body never asks.
    if (!input_opened) {
        if (inherited_descriptor(0, input_handle) == 0)
            input_handle = GetStdHandle(STD_INPUT_HANDLE);
        input_opened = true;
    }
    if (input_handle == nullptr || input_handle == INVALID_HANDLE_VALUE)
        return 0;
    for (;;) {
        DWORD got = 0;
        if (ReadFile(input_handle, bytes, static_cast<DWORD>(count), &got, nullptr))
            return got;
        // A pipe whose writer has closed it fails with a broken pipe: that is the end of the input. An
        // empty one that refuses to wait fails with no data: the body is still coming.
        if (GetLastError() != ERROR_NO_DATA || !refuses_to_wait(input_handle))
            return 0;
        Sleep(1);
    }
}

size_t write_standard_output(const char* bytes, size_t count)
{
    size_t taken = 0;
    for (;;) {
        DWORD n = 0;
        if (!WriteFile(output_handle, bytes + taken, static_cast<DWORD>(count - taken), &n, nullptr))
            return taken;
        taken += n;
        // The rest of a part that a pipe which refuses to wait took is offered again once it has room.
        if (taken == count || !refuses_to_wait(output_handle))
            return taken;
        Sleep(1);
    }
}

void seek_standard_output_end()
{
    SetFilePointer(output_handle, 0, nullptr, FILE_END);
}

int main(int argument_count, char** arguments, char** environment)
{
    stream_open(response_stream, standard_output_sink());
    if (*GetCommandLineA() == '\0' && program_path_arguments(arguments))
        argument_count = 1;
    int status = write_report(argument_count, arguments, environment);
    stream_flush(response_stream);
    ExitProcess(static_cast<UINT>(status));
}
