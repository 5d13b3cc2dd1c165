/* Times spawns: each round takes every program once, in a shuffled order, so that whatever drifts during
   the run (caches, clocks, other load) falls on all of them alike. A spawn is timed from posix_spawn to
   the reap, its output drained from a pipe or sent to /dev/null. Prints one line per round: each
   program's time in nanoseconds, in the order they were named.

       spawn_time pipe|null ROUNDS PROGRAM... [-- ARGUMENT...]

   Every program runs with this one's environment and the same arguments after its own path. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { warm_up_rounds = 10, most_programs = 16 };

static long long now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* One spawn, spawn to reap, in nanoseconds; -1 when the program failed. */
static long long time_spawn(char **argv, int to_pipe, int null_fd)
{
    int out[2] = {null_fd, -1};
    if (to_pipe && pipe2(out, O_CLOEXEC) != 0)
        return -1;
    int child_out = to_pipe ? out[1] : null_fd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, child_out, 1);
    long long start = now();
    pid_t pid;
    int failed = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
    if (to_pipe) {
        close(out[1]);
        char chunk[65536];
        while (!failed && read(out[0], chunk, sizeof chunk) > 0)
            ;
        close(out[0]);
    }
    int status;
    if (!failed && (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
        failed = 1;
    long long end = now();
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : end - start;
}

int main(int argc, char **argv)
{
    if (argc < 4 || (strcmp(argv[1], "pipe") != 0 && strcmp(argv[1], "null") != 0)) {
        fprintf(stderr, "usage: spawn_time pipe|null ROUNDS PROGRAM... [-- ARGUMENT...]\n");
        return 2;
    }
    int to_pipe = strcmp(argv[1], "pipe") == 0;
    long rounds = atol(argv[2]);
    int count = 0;
    while (3 + count < argc && strcmp(argv[3 + count], "--") != 0)
        ++count;
    char **arguments = argv + 3 + count + (3 + count < argc);
    int argument_count = (int)(argv + argc - arguments);
    if (count == 0 || count > most_programs)
        return 2;
    /* Each program's vector: its path, then the shared arguments. */
    char **vectors[most_programs];
    for (int p = 0; p < count; ++p) {
        vectors[p] = calloc((size_t)argument_count + 2, sizeof(char *));
        vectors[p][0] = argv[3 + p];
        memcpy(vectors[p] + 1, arguments, (size_t)argument_count * sizeof(char *));
    }
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
        return 1;
    int order[most_programs];
    for (int p = 0; p < count; ++p)
        order[p] = p;
    unsigned long long seed = 0x9e3779b97f4a7c15ULL;
    /* The first rounds meet cold caches and are not printed. */
    for (long round = -warm_up_rounds; round < rounds; ++round) {
        for (int p = count - 1; p > 0; --p) {
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            int q = (int)(seed % (unsigned long long)(p + 1)), t = order[p];
            order[p] = order[q], order[q] = t;
        }
        long long took[most_programs];
        for (int i = 0; i < count; ++i) {
            int p = order[i];
            took[p] = time_spawn(vectors[p], to_pipe, null_fd);
            if (took[p] < 0) {
                fprintf(stderr, "spawn_time: %s failed\n", vectors[p][0]);
                return 1;
            }
        }
        for (int p = 0; round >= 0 && p < count; ++p)
            printf(p + 1 < count ? "%lld " : "%lld\n", took[p]);
    }
    return 0;
}
