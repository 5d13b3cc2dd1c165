/* Runs a program with its output to a pipe that this reads and discards, and prints the program's peak
   resident set in KiB. Static and small, so that its own pages before the exec stay below any program's. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(out[1]);
    char chunk[65536];
    while (read(out[0], chunk, sizeof chunk) > 0)
        ;
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
