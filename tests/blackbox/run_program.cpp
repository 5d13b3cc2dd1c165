// The process harness of the black-box tests: fork, wire up the descriptors, exec, collect.
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace {

// A slow reader lets the program fill its output first, however fast or slow the machine runs it: it
// starts once the bytes waiting in the pipe or socket FD have stopped growing for 100 ms (2 s at most).
void wait_until_filled(int fd)
{
    int queued = 0;
    for (int steady = 0, rounds = 0; steady < 10 && rounds < 200; ++rounds) {
        int before = queued;
        usleep(10000);
        if (ioctl(fd, FIONREAD, &queued) != 0)
            return;
        steady = queued > 0 && queued == before ? steady + 1 : 0;
    }
}

// Feeds the body to IN while it reads every descriptor of FDS to its end (a pty's end is EIO) into
// OUTPUTS. IN is closed once the body is in when END_INPUT is set. A slow peer moves the body, or the
// output, in the pieces REQUEST gives, with a pause after each; a reader that leaves closes standard
// output's end after the bytes REQUEST gives. Returns how much of the body went in.
std::size_t exchange(int& in, const std::string& body, bool end_input, std::vector<int> fds,
                     std::vector<std::string*> outputs, const run_request& request)
{
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    polls.push_back({-1, POLLOUT, 0});
    std::size_t open_count = fds.size();
    std::size_t fed = 0;
    char chunk[65536];
    const std::size_t piece = request.body_piece != 0 ? request.body_piece : body.size();
    const std::size_t most = request.read_piece != 0 ? std::min(request.read_piece, sizeof chunk) : sizeof chunk;
    while (open_count > 0) {
        bool moved_piece = false;
        if (fed == body.size() && end_input && in >= 0) {
            close(in);
            in = -1;
        }
        polls.back().fd = fed < body.size() ? in : -1;
        if (poll(polls.data(), polls.size(), 10000) <= 0)
            break;
        if (polls.back().fd >= 0 && polls.back().revents != 0) {
            ssize_t n = write(in, body.data() + fed, std::min(piece, body.size() - fed));
            if (n > 0)
                fed += static_cast<std::size_t>(n);
            moved_piece = request.body_piece != 0;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0)
                continue;
            // FDS[0] is standard error, which is always read to its end.
            bool leaves = i > 0 && request.read_most != 0;
            std::size_t want = leaves ? std::min(most, request.read_most - outputs[i]->size()) : most;
            ssize_t n = read(polls[i].fd, chunk, want);
            if (n > 0) {
                outputs[i]->append(chunk, static_cast<std::size_t>(n));
                moved_piece = moved_piece || request.read_piece != 0;
            }
            if ((leaves && outputs[i]->size() == request.read_most) || n == 0 || (n < 0 && errno != EINTR)) {
                close(polls[i].fd);
                polls[i].fd = -1;
                --open_count;
            }
        }
        if (moved_piece)
            usleep(static_cast<useconds_t>(request.pause_ms) * 1000);
    }
    return fed;
}

// Writes the whole body to IN before anything else happens, as a server that reads the answer only
// afterwards does. Returns how much went in before the program stopped taking it.
std::size_t feed_before_output(int in, const std::string& body)
{
    std::size_t fed = 0;
    pollfd p{in, POLLOUT, 0};
    while (fed < body.size() && poll(&p, 1, 20000) > 0) {
        ssize_t n = write(in, body.data() + fed, body.size() - fed);
        if (n > 0)
            fed += static_cast<std::size_t>(n);
    }
    return fed;
}

// The state of the process PID as /proc shows it: 'R' running, 'S' asleep in a wait, 'T' stopped.
char process_state(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t name_end = stat.rfind(") ");
    return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
}

// Feeds the first half of BODY (two bytes or more, that a pipe holds) through IN, the write end of the
// program PID's standard input, whose read end is OUT. Once the program has taken it and sleeps, waiting
// for more, it is stopped; the second half goes in, IN is closed when END_INPUT is set, and the program
// goes on: it finds the rest of the body and the hang-up there together. Returns how much went in.
std::size_t feed_second_half_while_stopped(pid_t pid, int& in, int out, const std::string& body, bool end_input)
{
    std::size_t half = body.size() / 2;
    ssize_t first = write(in, body.data(), half);
    bool waiting = false;
    for (int tries = 0; tries < 10000 && !waiting; ++tries) {
        int queued = -1;
        waiting = ioctl(out, FIONREAD, &queued) == 0 && queued == 0 && process_state(pid) == 'S';
        if (!waiting)
            usleep(1000);
    }
    if (!waiting)
        ADD_FAILURE() << "the program never waited for the rest of its body";
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    ssize_t second = write(in, body.data() + half, body.size() - half);
    if (end_input) {
        close(in);
        in = -1;
    }
    kill(pid, SIGCONT);
    return static_cast<std::size_t>(std::max<ssize_t>(first, 0) + std::max<ssize_t>(second, 0));
}

// What is still waiting to be read at the far end IN of a pipe.
std::size_t unread_bytes(int in)
{
    fcntl(in, F_SETFL, O_NONBLOCK);
    std::size_t left = 0;
    char chunk[65536];
    for (ssize_t n; (n = read(in, chunk, sizeof chunk)) > 0;)
        left += static_cast<std::size_t>(n);
    return left;
}

// Each strace line reads: write(1, "..."..., OFFERED)   = RESULT [ERRNO (text)] [(INJECTED)], read(0, ...)
// alike, or lseek(1, 0, SEEK_END) = POSITION. musl waits with poll, or ppoll where an architecture has
// no poll, and so does qemu.
void parse_trace(const std::string& log, run_result& result)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t name_end = line.find('(');
        if (name_end != std::string::npos)
            result.call_names.push_back(line.substr(0, name_end));
        if (line.rfind("poll(", 0) == 0 || line.rfind("ppoll(", 0) == 0)
            result.tries += '.';
        if (line.rfind("lseek(1, 0, SEEK_END)", 0) == 0)
            result.seeks.push_back(result.writes.size());
        bool is_write = line.rfind("write(1,", 0) == 0;
        if (!is_write && line.rfind("read(0,", 0) != 0)
            continue;
        // strace pads the space before "= RESULT" to line results up.
        std::size_t equals = line.rfind("= ");
        long returned = std::stol(line.substr(equals + 2));
        result.calls += is_write ? 'w' : 'r';
        bool refused = line.compare(equals + 2, 9, "-1 EAGAIN") == 0;
        result.tries += refused ? (is_write ? 'W' : 'R') : (is_write ? 'w' : 'r');
        if (!is_write) {
            result.read_results.push_back(returned);
            continue;
        }
        std::size_t close = line.find_last_not_of(' ', equals - 1);
        std::size_t comma = line.rfind(", ", close);
        result.writes.push_back(std::stoul(line.substr(comma + 2, close - comma - 2)));
        result.write_results.push_back(returned);
    }
}

}  // namespace

int reap(pid_t pid, int seconds)
{
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < seconds * 200 && !ended; ++tries) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(5000);
    }
    if (!ended) {
        ADD_FAILURE() << "the program had not ended after " << seconds << " s; it was killed";
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

const std::string& program_path()
{
    static const std::string path = testing_windows() ? windows_build() + "/childcgi.exe" : native_program_path();
    return path;
}

const std::string& native_program_path()
{
    // Another build may stand in for the one the tests were built with: the Debian package's.
    const char* other = std::getenv("CHILDCGI_PROGRAM");
    static const std::string path = other != nullptr ? other : CHILDCGI_NATIVE_PROGRAM;
    return path;
}

const std::string& emulator()
{
    const char* prefix = std::getenv("CHILDCGI_EMULATOR");
    static const std::string path = prefix != nullptr ? prefix : "";
    return path;
}

std::string windows_build()
{
    const char* build = std::getenv("CHILDCGI_WINDOWS_BUILD");
    return build != nullptr ? build : "";
}

bool testing_windows()
{
    return !windows_build().empty();
}

bool output_supported(output_to output)
{
    if (output == output_to::inherited_pipe || output == output_to::pipe_and_unopened_descriptor ||
        output == output_to::inherited_device)
        return testing_windows();
    return !testing_windows() ||
           (output != output_to::pty && output != output_to::dev_full && output != output_to::socket);
}

bool write_results_traced(output_to output)
{
    return !testing_windows() ||
           (output != output_to::pipe && output != output_to::inherited_pipe && output != output_to::hung_up_pipe &&
            output != output_to::pipe_and_unopened_descriptor);
}

run_result run_program(const run_request& request)
{
    return testing_windows() ? run_under_wine(request) : run_native(request);
}

run_result run_native(const run_request& request)
{
    const std::string& program = request.program.empty() ? program_path() : request.program;
    run_result result;
    std::string output_file = temporary_path();
    std::string trace_file = temporary_path();
    bool to_file = request.output == output_to::file || request.output == output_to::inherited_file ||
                   request.output == output_to::append_file;
    if (to_file)
        write_file(output_file, request.file_before);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    int in_pipe[2];
    int pty_master = -1;
    std::string pty_slave;
    if (pipe(err_pipe) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    if ((request.input == input_from::socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, in_pipe) : pipe(in_pipe)) != 0)
        ADD_FAILURE() << "standard input: " << std::strerror(errno);
    if (request.output == output_to::pipe || request.output == output_to::hung_up_pipe)
        if (pipe(out_pipe) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
    if (request.output == output_to::socket && socketpair(AF_UNIX, SOCK_STREAM, 0, out_pipe) != 0)
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    if (request.output == output_to::hung_up_pipe) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (request.output == output_to::pty) {
        pty_master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(pty_master);
        unlockpt(pty_master);
        pty_slave = ptsname(pty_master);
    }
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    // The program's own ends, as a parent that shares its non-blocking descriptors hands them down.
    if (request.nonblocking)
        for (int fd : {request.blocking_input ? -1 : in_pipe[0], request.blocking_output ? -1 : out_pipe[1]})
            if (fd >= 0)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    // qemu opens the program's file on the lowest free descriptor and reads it there before the program
    // starts: with fd 0 closed, those reads would be counted as the program's reads of standard input.
    if (request.trace_writes && !emulator().empty() && request.input == input_from::closed)
        ADD_FAILURE() << "a traced run under qemu needs standard input open";
    std::vector<std::string> arguments = request.arguments;
    std::vector<std::string> command;
    if (request.trace_writes) {
        command = {"/usr/bin/strace", "-qq", "-e", "signal=none", "-o", trace_file};
        if (!request.fault.empty())
            command.insert(command.end(), {"-e", "inject=" + request.fault});
        // A dynamic program's loader, or qemu, reads files of its own first: a fault for reads is kept to
        // standard input.
        struct stat input;
        if (request.fault.rfind("read:", 0) == 0 && fstat(in_pipe[0], &input) == 0)
            command.insert(command.end(), {"-P", "pipe:[" + std::to_string(input.st_ino) + "]"});
        command.push_back("--");
        // strace starts the program by its path, which becomes its argv[0].
        if (!arguments.empty())
            arguments[0] = program;
    }
    // qemu runs the guest in its own process, so that strace sees the guest's calls one for one. It
    // hands the guest the argv[0] that -0 names, and without one the program's path: never an empty argv.
    if (!emulator().empty()) {
        command.push_back(emulator());
        if (!arguments.empty())
            command.insert(command.end(), {"-0", arguments[0]});
    }
    if (request.trace_writes || !emulator().empty()) {
        command.push_back(program);
        if (!arguments.empty())
            arguments.erase(arguments.begin());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = exec_vector(command);
    std::vector<std::string> environment = request.environment;
    std::vector<char*> envp = exec_vector(environment);
    const char* file = request.trace_writes ? "/usr/bin/strace" : !emulator().empty() ? emulator().c_str()
                                                                                       : program.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (request.input == input_from::closed)
            close(0);
        else if (request.input == input_from::dev_null)
            dup2(open("/dev/null", O_RDONLY), 0);
        else
            dup2(in_pipe[0], 0);
        dup2(err_pipe[1], 2);
        int out = -1;
        switch (request.output) {
        case output_to::pipe:
        case output_to::socket:
        case output_to::hung_up_pipe: out = out_pipe[1]; break;
        case output_to::file:
        case output_to::inherited_file:
            out = open(output_file.c_str(), O_WRONLY);
            lseek(out, static_cast<off_t>(request.file_position), SEEK_SET);
            break;
        case output_to::append_file: out = open(output_file.c_str(), O_WRONLY | O_APPEND); break;
        case output_to::dev_null: out = open("/dev/null", O_WRONLY); break;
        case output_to::dev_full: out = open("/dev/full", O_WRONLY); break;
        case output_to::pty: {
            out = open(pty_slave.c_str(), O_RDWR | O_NOCTTY);
            termios raw;
            tcgetattr(out, &raw);
            cfmakeraw(&raw);
            tcsetattr(out, TCSANOW, &raw);
            break;
        }
        case output_to::closed:
        case output_to::inherited_pipe:  // Windows only
        case output_to::inherited_device:
        case output_to::pipe_and_unopened_descriptor: break;
        }
        if (out >= 0)
            dup2(out, 1);
        else
            close(1);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // The harness's own SIGPIPE disposition must not leak into the program.
        signal(SIGPIPE, SIG_DFL);
        if (request.file_size_limit != 0) {
            rlimit limit{request.file_size_limit, request.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(file, argv.data(), envp.data());
        _exit(127);
    }
    close(err_pipe[1]);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    std::vector<int> fds{err_pipe[0]};
    std::vector<std::string*> outputs{&result.errors};
    if (out_pipe[0] >= 0) {
        fds.push_back(out_pipe[0]);
        outputs.push_back(&result.output);
    }
    if (pty_master >= 0) {
        fds.push_back(pty_master);
        outputs.push_back(&result.output);
    }
    const std::string& body = request.standard_input;
    std::size_t fed = request.body_before_output ? feed_before_output(in_pipe[1], body) : 0;
    if (fed < body.size() && request.body_before_output)
        ADD_FAILURE() << "the program stopped taking its body after " << fed << " bytes, before its page was read";
    if (request.second_half_while_stopped)
        fed = feed_second_half_while_stopped(pid, in_pipe[1], in_pipe[0], body, request.input == input_from::ended_pipe);
    if (request.read_piece != 0 && out_pipe[0] >= 0)
        wait_until_filled(out_pipe[0]);
    fed += exchange(in_pipe[1], body.substr(fed), request.input == input_from::ended_pipe, fds, outputs, request);
    // A program that waits for ever fails its test, and does not hang the suite.
    int status = reap(pid, 5);
    if (in_pipe[1] >= 0)
        close(in_pipe[1]);
    result.input_left = body.size() - fed + unread_bytes(in_pipe[0]);
    close(in_pipe[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (to_file)
        result.output = read_file(output_file);
    if (request.trace_writes)
        parse_trace(read_file(trace_file), result);
    std::remove(output_file.c_str());
    std::remove(trace_file.c_str());
    return result;
}
