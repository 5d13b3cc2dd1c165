// What a Windows pipe set to refuse to wait (PIPE_NOWAIT) answers to ReadFile and WriteFile, as a
// parent that hands such a pipe to the program would have it. Built and run from Linux:
//
//     i686-w64-mingw32-g++ -static -O2 maintainer/nowait_pipe.cpp -o /tmp/nowait_pipe.exe
//     WINEPREFIX=/tmp/nowait-prefix WINEARCH=win32 WINEDEBUG=-all wine /tmp/nowait_pipe.exe
//
// (x86_64-w64-mingw32-g++ and /usr/lib/wine/wine64 with WINEARCH=win64 for the 64-bit answers.)
#include <windows.h>

#include <cstdio>

namespace {

char bytes[30000];

void show_read(const char* what, HANDLE pipe, DWORD count)
{
    DWORD got = 0;
    SetLastError(0);
    BOOL ok = ReadFile(pipe, bytes, count, &got, nullptr);
    printf("ReadFile %-24s %5lu bytes asked: %s, %lu taken, error %lu\n", what, count, ok ? "TRUE" : "FALSE", got,
           GetLastError());
}

void show_write(const char* what, HANDLE pipe, DWORD count)
{
    DWORD taken = 0;
    SetLastError(0);
    BOOL ok = WriteFile(pipe, bytes, count, &taken, nullptr);
    printf("WriteFile %-23s %5lu bytes offered: %s, %lu taken, error %lu\n", what, count, ok ? "TRUE" : "FALSE",
           taken, GetLastError());
}

}  // namespace

int main()
{
    const DWORD pipe_size = 4096;
    DWORD refuse_to_wait = PIPE_NOWAIT;
    HANDLE reader, writer;
    if (!CreatePipe(&reader, &writer, nullptr, pipe_size))
        return 1;
    printf("pipe of %lu bytes; PIPE_NOWAIT set on the read end: %d, on the write end: %d\n", pipe_size,
           SetNamedPipeHandleState(reader, &refuse_to_wait, nullptr, nullptr),
           SetNamedPipeHandleState(writer, &refuse_to_wait, nullptr, nullptr));

    show_read("(empty pipe)", reader, 10);
    show_write("(more than it holds)", writer, sizeof bytes);
    for (int i = 0; i < 5; ++i)
        show_write("", writer, 1000);
    show_read("(what was taken)", reader, sizeof bytes);
    CloseHandle(reader);
    show_write("(reader closed)", writer, 10);
    CloseHandle(writer);

    if (!CreatePipe(&reader, &writer, nullptr, pipe_size))
        return 1;
    SetNamedPipeHandleState(reader, &refuse_to_wait, nullptr, nullptr);
    show_write("", writer, 5);
    CloseHandle(writer);
    show_read("(writer closed)", reader, 100);
    show_read("(writer closed, drained)", reader, 100);
    return 0;
}
