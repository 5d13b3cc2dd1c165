// Runs the built program as a server would: an exact argument vector and environment, and a chosen
// kind of standard output. Returns what came out, what it wrote to stderr, its status and its writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class output_to {
    pipe,
    file,         // a regular file holding file_before, written from its start
    append_file,  // the same, opened with O_APPEND
    dev_null,
    dev_full,     // every write fails with ENOSPC
    pty,          // a terminal in raw mode, so the bytes arrive untouched
    closed,       // fd 1 not open at all
    hung_up_pipe  // a pipe whose reader is gone
};

struct run_spec {
    std::vector<std::string> arguments;    // argv exactly, argv[0] included; may be empty
    std::vector<std::string> environment;  // "NAME=value" entries, and nothing else
    output_to output = output_to::pipe;
    std::string file_before;               // what a file output holds before the run
    std::string standard_input;            // a request body, waiting in a pipe on fd 0
    bool trace_writes = false;             // run under strace; argv[0] then becomes the program's path
};

struct run_result {
    std::string output;   // what reached standard output; for a file, its whole content afterwards
    std::string errors;   // what reached stderr
    int status = -1;      // the exit status, or minus the signal that ended the process
    std::vector<std::size_t> writes;  // with trace_writes: the size offered by each write to fd 1
    std::vector<long> write_results;  // and what each returned
};

// The program under test, from CHILDCGI_PROGRAM.
const std::string& program_path();

run_result run_program(const run_spec& spec);
