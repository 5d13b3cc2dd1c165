// Starts childcgi.exe as a Windows web server does, for the black-box tests that run under wine:
//   launcher.exe MODE PROGRAM COMMAND_LINE ENVIRONMENT INPUT OUTPUT POSITION INPUT_MODE READ_PIECE PAUSE READ_MOST
// COMMAND_LINE, ENVIRONMENT (a block of NUL-ended "NAME=value" entries) and INPUT (the request body,
// put in a pipe on standard input before the program starts) are files. INPUT_MODE says what becomes
// of that pipe: open (its write end stays open until the program has ended), ended (closed after the
// body, so that the end of input follows it) or closed (no standard input at all). READ_PIECE, PAUSE
// and READ_MOST make the reader of a pipe slow: it reads at most READ_PIECE bytes at a time (0: as much
// as there is) with a pause of PAUSE ms after each, and closes the pipe once READ_MOST bytes have come
// (0: it reads to the end). MODE says what standard output is:
//   pipe              a pipe; what comes through is written to OUTPUT
//   inherited_pipe    the same pipe, handed down as descriptor 1 in the start-up information, flagged as a pipe
//   pipe_and_unopened_descriptor
//                     the same pipe as the standard handle, with descriptor 1 also handed down: flagged,
//                     but not open, and the stderr file in its slot
//   file              OUTPUT itself, a disk file moved to POSITION
//   inherited         OUTPUT at POSITION, handed down as descriptor 1 in the start-up information
//   inherited_append  the same, flagged to append
//   nul               the NUL device
//   inherited_nul     the same, handed down as descriptor 1 in the start-up information, flagged as a device
//   none              no handle at all
//   hung_up_pipe      a pipe whose reader is gone
//   nowait_pipe       a pipe, and standard input's pipe, both set to refuse to wait (PIPE_NOWAIT); the
//                     second half of the body goes in 200 ms after the program has taken the first
//   nowait_input_pipe the same, with only standard input's pipe set PIPE_NOWAIT
// The child's stderr goes to OUTPUT.err. The launcher prints the child's process id and its standard
// output and input handles, so that a trace can be narrowed to the child's writes and reads, then, once
// the child has ended, how many bytes of the body it left in the pipe; it exits with the child's status.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "launcher: %s failed (error %lu)\n", what, GetLastError());
    std::exit(200);
}

std::string read_whole(const char* path)
{
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        fail(path);
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    std::fclose(f);
    return text;
}

SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE open_output(const char* path, long position)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("CreateFile");
    SetFilePointer(h, position, nullptr, FILE_BEGIN);
    return h;
}

// The C runtime's flags for a descriptor handed down.
constexpr unsigned char descriptor_open = 0x01;
constexpr unsigned char descriptor_pipe = 0x08;
constexpr unsigned char descriptor_append = 0x20;
constexpr unsigned char descriptor_device = 0x40;

// The C runtime's way of handing descriptors down: a count, a flag byte each, then a handle each.
std::string descriptor_block(HANDLE in, HANDLE out, HANDLE err, unsigned char out_flags)
{
    int count = 3;
    unsigned char in_flags = static_cast<unsigned char>(in != nullptr ? descriptor_open | descriptor_pipe : 0);
    unsigned char flags[3] = {in_flags, out_flags, descriptor_open};
    HANDLE handles[3] = {in, out, err};
    std::string block(reinterpret_cast<const char*>(&count), sizeof count);
    block.append(reinterpret_cast<const char*>(flags), sizeof flags);
    block.append(reinterpret_cast<const char*>(handles), sizeof handles);
    return block;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 12) {
        std::fprintf(stderr, "usage: launcher MODE PROGRAM COMMAND_LINE ENVIRONMENT INPUT OUTPUT POSITION INPUT_MODE "
                             "READ_PIECE PAUSE READ_MOST\n");
        return 200;
    }
    std::string mode = argv[1];
    std::string command_line = read_whole(argv[3]);
    std::string environment = read_whole(argv[4]);
    std::string input = read_whole(argv[5]);
    const char* output_path = argv[6];
    long position = std::atol(argv[7]);
    std::string input_mode = argv[8];
    DWORD read_piece = static_cast<DWORD>(std::atol(argv[9]));
    DWORD pause = static_cast<DWORD>(std::atol(argv[10]));
    std::size_t read_most = static_cast<std::size_t>(std::atoll(argv[11]));
    environment.append(2, '\0');  // a block ends with an empty entry; an empty block needs both

    HANDLE in_read, in_write;
    if (!CreatePipe(&in_read, &in_write, &inheritable, static_cast<DWORD>(input.size() + 4096)))
        fail("CreatePipe");
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    bool nowait = mode == "nowait_pipe" || mode == "nowait_input_pipe";
    std::size_t early = nowait ? input.size() / 2 : input.size();
    DWORD written;
    if (early > 0 && !WriteFile(in_write, input.data(), static_cast<DWORD>(early), &written, nullptr))
        fail("WriteFile to stdin");
    if (input_mode == "ended" && !nowait) {
        CloseHandle(in_write);
        in_write = nullptr;
    }
    HANDLE child_in = input_mode == "closed" ? nullptr : in_read;
    HANDLE err = open_output((std::string(output_path) + ".err").c_str(), 0);
    SetEndOfFile(err);

    HANDLE out = nullptr;
    HANDLE pipe_read = nullptr;
    unsigned char out_flags = 0;  // descriptor 1's flags, when it goes down open in the reserved block
    if (mode == "pipe" || mode == "hung_up_pipe" || mode == "inherited_pipe" ||
        mode == "pipe_and_unopened_descriptor" || nowait) {
        if (!CreatePipe(&pipe_read, &out, &inheritable, 0))
            fail("CreatePipe");
        SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
        DWORD refuse_to_wait = PIPE_NOWAIT;
        if (nowait && ((mode == "nowait_pipe" && !SetNamedPipeHandleState(out, &refuse_to_wait, nullptr, nullptr)) ||
                       !SetNamedPipeHandleState(in_read, &refuse_to_wait, nullptr, nullptr)))
            fail("SetNamedPipeHandleState");
        if (mode == "hung_up_pipe") {
            CloseHandle(pipe_read);
            pipe_read = nullptr;
        }
        if (mode == "inherited_pipe")
            out_flags = descriptor_open | descriptor_pipe;
    } else if (mode == "file" || mode == "inherited" || mode == "inherited_append") {
        out = open_output(output_path, position);
        if (mode == "inherited")
            out_flags = descriptor_open;
        if (mode == "inherited_append")
            out_flags = descriptor_open | descriptor_append;
    } else if (mode == "nul" || mode == "inherited_nul") {
        out = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                          nullptr);
        if (mode == "inherited_nul")
            out_flags = descriptor_open | descriptor_device;
    } else if (mode != "none") {
        std::fprintf(stderr, "launcher: unknown mode %s\n", mode.c_str());
        return 200;
    }
    std::string reserved;
    if (out_flags != 0)
        reserved = descriptor_block(child_in, out, err, out_flags);
    if (mode == "pipe_and_unopened_descriptor")
        reserved = descriptor_block(child_in, err, err, descriptor_pipe);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // A descriptor handed down open stands for its standard handle. Standard input then reads the NUL
    // device, where a program that asked the handle would find no body; standard output points nowhere.
    HANDLE nul_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
    startup.hStdInput = reserved.empty() ? child_in : nul_input;
    startup.hStdOutput = out_flags != 0 ? nullptr : out;
    startup.hStdError = err;
    if (!reserved.empty()) {
        startup.cbReserved2 = static_cast<WORD>(reserved.size());
        startup.lpReserved2 = reinterpret_cast<BYTE*>(reserved.data());
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessA(argv[2], command_line.data(), nullptr, nullptr, TRUE, 0, environment.data(), nullptr,
                        &startup, &process))
        fail("CreateProcess");
    // The handles as wine's traces write them: 8 hex digits for a 32-bit program, 16 for a 64-bit one.
    std::printf("%04lx %0*llX %0*llX\n", process.dwProcessId, static_cast<int>(2 * sizeof out),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(out)), static_cast<int>(2 * sizeof out),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(child_in)));
    std::fflush(stdout);
    if (out != nullptr)
        CloseHandle(out);
    if (nowait && early < input.size()) {
        // 200 ms after the program has taken the first half (10 s at most, and not once it has ended,
        // for one that never reads): it finds its standard input empty and waits that long, however
        // slowly it started.
        for (int tries = 0; tries < 10000 && child_in != nullptr; ++tries) {
            DWORD queued = 0;
            if (!PeekNamedPipe(in_read, nullptr, 0, nullptr, &queued, nullptr) || queued == 0 ||
                WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
                break;
            Sleep(1);
        }
        Sleep(200);
        if (!WriteFile(in_write, input.data() + early, static_cast<DWORD>(input.size() - early), &written, nullptr))
            fail("WriteFile to stdin");
        if (input_mode == "ended") {
            CloseHandle(in_write);
            in_write = nullptr;
        }
    }

    if (pipe_read != nullptr) {
        FILE* sink = std::fopen(output_path, "wb");
        if (sink == nullptr)
            fail("fopen output");
        char chunk[65536];
        DWORD n;
        std::size_t read = 0;
        // A slow reader: the program's writes find the pipe full.
        while (read_most == 0 || read < read_most) {
            DWORD want = read_piece != 0 ? read_piece : sizeof chunk;
            if (read_most != 0 && read_most - read < want)
                want = static_cast<DWORD>(read_most - read);
            if (!ReadFile(pipe_read, chunk, want, &n, nullptr) || n == 0)
                break;
            std::fwrite(chunk, 1, n, sink);
            read += n;
            if (read_piece != 0)
                Sleep(pause);
        }
        std::fclose(sink);
        // A reader that leaves: what the program writes from now on goes nowhere.
        CloseHandle(pipe_read);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(process.hProcess, &status);
    DWORD left = 0;
    PeekNamedPipe(in_read, nullptr, 0, nullptr, &left, nullptr);
    std::printf("%lu\n", left);
    return static_cast<int>(status);
}
