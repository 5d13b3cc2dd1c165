/* Runs a program with its output to a pipe, stops it as it exits (ptrace's exit event, when its memory
   is still mapped) and prints its resident set then, in KiB, as /proc/PID/smaps_rollup counts it. The
   kernel's high-water mark (ru_maxrss) would not do: it keeps the peak from before the exec. The
   page must fit in the pipe, as the sample's does many times over: it is read only after the exit.

       rss_at_exit PROGRAM [ARGUMENT...] */
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long resident_kib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long kib = -1;
    char line[256];
    while (kib < 0 && fgets(line, sizeof line, f))
        sscanf(line, "Rss: %ld kB", &kib);
    fclose(f);
    return kib;
}

int main(int argc, char **argv)
{
    int out[2];
    if (argc < 2 || pipe(out) != 0)
        return 2;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(out[1]);
    long kib = -1;
    int status;
    /* The exec stops the child first; from there on its exit stops it too. Signals pass on as they came. */
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return 1;
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int deliver = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            kib = resident_kib(pid);
            deliver = 0;
        }
        ptrace(PTRACE_CONT, pid, NULL, (void *)(long)deliver);
    }
    char chunk[65536];
    while (read(out[0], chunk, sizeof chunk) > 0)
        ;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib < 0)
        return 1;
    printf("%ld\n", kib);
    return 0;
}
