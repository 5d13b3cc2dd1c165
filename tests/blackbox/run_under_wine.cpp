// The Windows side of the process harness: childcgi.exe started under wine by the test launcher,
// which hands it a command line, an environment block and standard handles as a Windows server does.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "run_program.hpp"
#include "test_files.hpp"

extern char** environ;

namespace {

// The loader for the build's architecture, which CHILDCGI_WINE names: Debian's /usr/bin/wine runs the
// 32-bit one whenever wine32 is installed, whatever the program.
std::string wine_loader()
{
    const char* loader = std::getenv("CHILDCGI_WINE");
    if (loader == nullptr)
        ADD_FAILURE() << "CHILDCGI_WINE names no wine loader";
    return loader != nullptr ? loader : "";
}

const char* launcher_mode(output_to output)
{
    switch (output) {
    case output_to::pipe: return "pipe";
    case output_to::inherited_pipe: return "inherited_pipe";
    case output_to::pipe_and_unopened_descriptor: return "pipe_and_unopened_descriptor";
    case output_to::file: return "file";
    case output_to::inherited_file: return "inherited";
    case output_to::append_file: return "inherited_append";
    case output_to::dev_null: return "nul";
    case output_to::inherited_device: return "inherited_nul";
    case output_to::closed: return "none";
    case output_to::hung_up_pipe: return "hung_up_pipe";
    default: return "unsupported";
    }
}

// With WINEDEBUG=+pid,+file,+relay wine logs "PID:TID:trace:file:WriteFile HANDLE BUFFER LENGTH ...", then
// the result of the write as "NtWriteFile = SUCCESS (TAKEN)" or a failure status (for a file; a pipe's
// writes log none); a read, "...:ReadFile HANDLE ...". A move to the end (SetFilePointer) sets the
// handle's position: "NtSetInformationFile (0xHANDLE,...,0x0000000e)". Each call from one DLL into
// another logs "...:Call DLL.NAME(ARGUMENTS) ret=..." and its return "...:Ret  DLL.NAME() retval=VALUE ...":
// the kernel's sleeps and waits on objects are ntdll's, whichever call of kernel32 the program made.
void parse_trace(const std::string& log, const std::string& child, run_result& result)
{
    std::istringstream ids(child);
    std::string pid, handle, input_handle;
    if (!(ids >> pid >> handle >> input_handle))
        return;
    pid += ':';
    std::string write_mark = ":trace:file:WriteFile " + handle + " ";
    std::string read_mark = ":trace:file:ReadFile " + input_handle + " ";
    const std::string read_return = ":Ret  KERNEL32.ReadFile() retval=";
    std::ostringstream seek_mark;
    seek_mark << ":trace:file:NtSetInformationFile (0x" << std::hex << std::stoul(handle, nullptr, 16) << ",";
    std::istringstream lines(log);
    // The waits that count are those of the thread that reads and writes ("PID:TID:"), not of any
    // other thread wine starts in the process.
    std::string line, thread;
    bool pending = false, reading = false;
    while (std::getline(lines, line)) {
        if (line.rfind(pid, 0) != 0)
            continue;
        if (thread.empty() && (line.find(read_mark) != std::string::npos || line.find(write_mark) != std::string::npos))
            thread = line.substr(0, line.find(':', pid.size()) + 1);
        for (const char* wait : {":Call ntdll.NtDelayExecution(", ":Call ntdll.NtWaitForSingleObject(",
                                 ":Call ntdll.NtWaitForMultipleObjects("})
            if (!thread.empty() && line.rfind(thread, 0) == 0 && line.find(wait) != std::string::npos)
                result.tries += '.';
        if (line.find(read_mark) != std::string::npos) {
            result.calls += 'r';
            reading = true;
        }
        std::size_t returned = line.find(read_return);
        if (reading && returned != std::string::npos) {
            result.tries += std::stoul(line.substr(returned + read_return.size()), nullptr, 16) == 0 ? 'R' : 'r';
            reading = false;
        }
        if (line.find(seek_mark.str()) != std::string::npos && line.ends_with(",0x0000000e)"))
            result.seeks.push_back(result.writes.size());
        std::size_t at = line.find(write_mark);
        if (at != std::string::npos) {
            if (pending)
                result.write_results.push_back(-1);
            std::istringstream fields(line.substr(at + write_mark.size()));
            std::string buffer;
            std::size_t length = 0;
            fields >> buffer >> length;
            result.tries += 'w';
            result.writes.push_back(length);
            result.calls += 'w';
            pending = true;
        } else if (pending && line.find("NtWriteFile = ") != std::string::npos) {
            std::size_t success = line.find("SUCCESS (");
            result.write_results.push_back(success == std::string::npos ? -1 : std::stol(line.substr(success + 9)));
            pending = false;
        }
    }
    if (pending)
        result.write_results.push_back(-1);
}

// Runs the loader with ARGV, its output to IDS_FILE and its errors (and traces) to TRACE_FILE, in a
// process group of its own, so that a program that never ends can be ended with its launcher; its status.
int spawn_wine(std::vector<char*>& argv, const std::string& ids_file, const std::string& trace_file)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, ids_file.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&files, 2, trace_file.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    int started = posix_spawn(&pid, wine_loader().c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        ADD_FAILURE() << "cannot start wine";
        return -1;
    }
    int status = reap(pid, 60);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

std::string windows_path(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

// The C runtime's rules read backwards: quote an argument that holds white space or quotes, or is
// empty; inside quotes, backslashes double only where a quote follows them.
std::string windows_command_line(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty())
            line += ' ';
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += a;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

run_result run_under_wine(const run_request& request)
{
    run_result result;
    if (!request.fault.empty() || request.blocking_input || request.input == input_from::dev_null)
        ADD_FAILURE() << "strace's faults, a blocking input beside a non-blocking output and /dev/null as input "
                         "are the Linux harness's alone";
    std::string command_file = temporary_path(), environment_file = temporary_path(),
                input_file = temporary_path(), output_file = temporary_path(), ids_file = temporary_path(),
                trace_file = temporary_path();
    write_file(command_file, request.command_line ? *request.command_line : windows_command_line(request.arguments));
    std::string block;
    for (const std::string& entry : request.environment)
        block += entry + '\0';
    write_file(environment_file, block);
    write_file(input_file, request.standard_input);
    write_file(output_file, request.file_before);

    std::vector<std::string> command = {
        wine_loader(),
        windows_build() + "/tests/launcher.exe",
        !request.nonblocking || request.output != output_to::pipe ? launcher_mode(request.output)
        : request.blocking_output                                  ? "nowait_input_pipe"
                                                                   : "nowait_pipe",
        windows_path(request.program.empty() ? program_path() : request.program),
        windows_path(command_file),
        windows_path(environment_file),
        windows_path(input_file),
        windows_path(output_file),
        std::to_string(request.file_position),
        request.input == input_from::open_pipe ? "open" : request.input == input_from::ended_pipe ? "ended" : "closed",
        std::to_string(request.read_piece),
        std::to_string(request.pause_ms),
        std::to_string(request.read_most),
    };
    std::vector<char*> argv = exec_vector(command);
    // The build keeps a wine prefix of its own, made by the test command before the tests start.
    setenv("WINEPREFIX", (windows_build() + "/wineprefix").c_str(), 1);
    setenv("WINEDEBUG", request.trace_writes ? "+pid,+file,+relay" : "-all", 1);
    // Debian 12's wine now and then fails to start at all, before any Windows code runs: "failed to map the
    // shared user data" (STATUS_CONFLICTING_ADDRESSES, at the fixed address Windows programs read it
    // from). The launcher has then not started the program, so the case is run again, once.
    std::string launched, said;
    for (int attempt = 0;; ++attempt) {
        result.status = spawn_wine(argv, ids_file, trace_file);
        // The launcher's report: the child's process id and output handle, then the body it left unread.
        launched = read_file(ids_file);
        said = read_file(trace_file);
        if (attempt == 1 || !launched.empty() ||
            said.find("wine: failed to map the shared user data") == std::string::npos)
            break;
        std::fprintf(stderr, "wine failed to start; run again: %s", said.c_str());
    }
    if (result.status == 200)
        ADD_FAILURE() << "launcher: " << said;
    else if (std::count(launched.begin(), launched.end(), '\n') < 2)
        // Without the report's last line the launcher never got to the end: wine itself failed, and what
        // it wrote is all there is to tell why.
        ADD_FAILURE() << "wine ended with status " << result.status << " before the launcher reported; wine said: "
                      << said.substr(said.size() > 4000 ? said.size() - 4000 : 0);
    result.output = read_file(output_file);
    result.errors = read_file(output_file + ".err");
    std::istringstream(launched.substr(launched.find('\n') + 1)) >> result.input_left;
    if (request.trace_writes)
        parse_trace(said, launched, result);
    for (const std::string& f : {command_file, environment_file, input_file, output_file, output_file + ".err",
                                 ids_file, trace_file})
        std::remove(f.c_str());
    return result;
}
