// Runs the built program as a server would: an exact argument vector and environment, and a chosen
// kind of standard output. Returns what came out, what it wrote to stderr, its status and its writes.
// With CHILDCGI_WINDOWS_BUILD set to a Windows build (32- or 64-bit), the program is the Windows one,
// started under wine (CHILDCGI_WINE names the loader) by the test launcher of that build. With
// CHILDCGI_EMULATOR set, the Linux program runs under it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

enum class output_to {
    pipe,
    socket,          // one end of a socket pair, as mod_cgid hands it over
    inherited_pipe,  // Windows only: a pipe handed down in the start-up information, flagged as a pipe
    pipe_and_unopened_descriptor,  // Windows only: a pipe as the standard handle, and descriptor 1 handed
                                   // down with flags but not open, a file in its slot
    file,            // a regular file holding file_before, written from file_position
    inherited_file,  // the same; on Windows handed down in the start-up information, not as a standard handle
    append_file,     // the same, opened to append (on Windows: handed down, flagged to append)
    dev_null,
    inherited_device,  // Windows only: the null device handed down in the start-up information, flagged as a device
    dev_full,     // every write fails with ENOSPC
    pty,          // a terminal in raw mode, so the bytes arrive untouched
    closed,       // fd 1 not open at all
    hung_up_pipe  // a pipe whose reader is gone
};

enum class input_from {
    open_pipe,   // a pipe holding standard_input, its write end open until the program has ended
    ended_pipe,  // the same, closed once standard_input is in: the end of input follows the body
    socket,      // one end of a socket pair, its other end open until the program has ended
    closed,      // fd 0 not open at all
    dev_null,    // Linux: /dev/null
};

struct run_request {
    std::string program;                   // empty: the program under test
    std::vector<std::string> arguments;    // argv exactly, argv[0] included; may be empty
    std::vector<std::string> environment;  // "NAME=value" entries, and nothing else
    output_to output = output_to::pipe;
    std::optional<std::string> command_line;  // on Windows, the exact command line instead of one made from arguments
    std::string file_before;               // what a file output holds before the run
    std::size_t file_position = 0;
    std::string standard_input;            // a request body, fed to fd 0 while the program runs
    input_from input = input_from::open_pipe;
    bool body_before_output = false;       // the whole body goes in before any output is read
    std::size_t body_piece = 0;            // a slow writer: the body goes in at most this many bytes at a time
    std::size_t read_piece = 0;            // a slow reader: it lets the program fill its output, then reads
                                           // it at most this many bytes at a time
    int pause_ms = 0;                      // the pause after each piece
    bool nonblocking = false;              // standard input and output handed over set O_NONBLOCK; on Windows,
                                           // output_to::pipe only: both pipes set PIPE_NOWAIT, the body's
                                           // second half fed 200 ms after the program has taken the first
    bool blocking_input = false;           // Linux, with nonblocking: standard input stays blocking
    bool blocking_output = false;          // with nonblocking: standard output stays blocking (on Windows, a
                                           // pipe in the usual mode): only standard input refuses to wait
    std::size_t read_most = 0;             // the reader of standard output closes its end once this many
                                           // bytes have come; 0: it reads to the end
    bool second_half_while_stopped = false;  // Linux, untraced, with nonblocking: the body's first half goes
                                           // in; once the program has taken it and sleeps waiting for more, it
                                           // is stopped (SIGSTOP), the second half goes in (and an ended_pipe
                                           // is closed), and it goes on (SIGCONT). The Windows launcher feeds
                                           // the second half of a PIPE_NOWAIT input late and at once, which
                                           // stands for it
    std::size_t file_size_limit = 0;       // Linux: RLIMIT_FSIZE in bytes, as ulimit -f sets it; 0: none
    bool trace_writes = false;             // run under strace; argv[0] then becomes the program's path
    std::string fault;                     // Linux, traced: a fault strace puts in, "write:error=EINTR:when=1";
                                           // one for reads traces standard input's reads alone
};

struct run_result {
    std::string output;   // what reached standard output; for a file, its whole content afterwards
    std::string errors;   // what reached stderr
    int status = -1;      // the exit status, or minus the signal that ended the process
    std::vector<std::size_t> writes;  // with trace_writes: the size offered by each write to fd 1
    std::vector<long> write_results;  // and what each returned
    std::vector<std::size_t> seeks;   // for each move of fd 1 to its end, how many of those writes came before it
    std::vector<long> read_results;   // with trace_writes: what each read of fd 0 returned
    std::string calls;                // with trace_writes: 'r' for each read of fd 0, 'w' for each write to fd 1
                                      // (under wine: each ReadFile and WriteFile on the standard handles)
    std::vector<std::string> call_names;  // with trace_writes: every system call the program made, by name
    std::string tries;                // with trace_writes: in order, each read of fd 0 and write to fd 1 that
                                      // moved bytes ('r', 'w') or was refused, as one that would block
                                      // ('R', 'W'), and each wait ('.'): poll or ppoll; under wine the
                                      // standard handles' ReadFile and WriteFile, every WriteFile a 'w'
                                      // (what it took is not traced), and a sleep or a wait on an object
    std::size_t input_left = 0;       // bytes of standard_input the program left unread
};

// The program under test, and the Linux program whatever is under test: the one the tests were built
// with, or the one CHILDCGI_PROGRAM names.
const std::string& program_path();
const std::string& native_program_path();

// The command the Linux program runs under, from CHILDCGI_EMULATOR: qemu-user for another architecture's
// program, or "" to run it directly.
const std::string& emulator();

// The Windows build, or "" when the program under test is the Linux one.
std::string windows_build();
bool testing_windows();

// Whether this platform has that kind of standard output (Windows has no terminal device, full device or
// socket here; Linux hands no descriptors down beside the standard ones).
bool output_supported(output_to output);

// Whether a trace shows what each write to that output returned: wine logs no result for a pipe's writes.
bool write_results_traced(output_to output);

// The path by which wine's programs know a file of this machine: drive Z: and backslashes.
std::string windows_path(std::string path);

// The command line from which the C runtime splits ARGUMENTS back.
std::string windows_command_line(const std::vector<std::string>& arguments);

// Waits up to SECONDS for the process PID, which leads a process group of its own, to end; then ends
// the whole group and fails the test. Returns the wait status.
int reap(pid_t pid, int seconds);

// Runs REQUEST on the platform under test; run_native and run_under_wine pick one.
run_result run_program(const run_request& request);
run_result run_native(const run_request& request);
run_result run_under_wine(const run_request& request);
