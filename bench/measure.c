/* Runs a command REPEAT times and prints the medians of its wall time, CPU
 * time (user + system) and peak resident set size, read from wait4()'s
 * rusage of that child alone.
 *
 *   measure REPEAT [--stdout FILE] [--truncate FILE] [--expect-status N] -- COMMAND [ARGS...]
 *
 * Output, one line: "wall_ms=.. cpu_ms=.. maxrss_kib=.. status=..".
 * Standard output of the command goes to FILE (default /dev/null, truncated
 * before each run); --truncate empties another FILE before each run (the
 * output file of a command that appends). Standard error is passed through,
 * so that any stray diagnostic shows up in the log. A run whose exit status differs from the
 * expected one (default 0) makes measure fail. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int cmp(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, cmp);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double tv_ms(struct timeval tv)
{
    return tv.tv_sec * 1e3 + tv.tv_usec / 1e3;
}

static int usage(void)
{
    fprintf(stderr,
            "usage: measure REPEAT [--stdout FILE] [--truncate FILE] [--expect-status N] -- "
            "COMMAND [ARGS...]\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const int repeat = atoi(argv[1]);
    const char *outPath = "/dev/null";
    const char *truncPath = NULL;
    int expect = 0, i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--stdout") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (strcmp(argv[i], "--truncate") == 0 && i + 1 < argc)
            truncPath = argv[++i];
        else if (strcmp(argv[i], "--expect-status") == 0 && i + 1 < argc)
            expect = atoi(argv[++i]);
        else
            return usage();
    }
    if (repeat < 1 || i + 1 >= argc)
        return usage();
    char **cmd = argv + i + 1;

    double *wall = calloc((size_t)repeat, sizeof(double));
    double *cpu = calloc((size_t)repeat, sizeof(double));
    double *rss = calloc((size_t)repeat, sizeof(double));
    int status = 0;
    for (int r = 0; r < repeat; ++r) {
        if (truncPath && truncate(truncPath, 0) != 0 && errno != ENOENT) {
            perror("measure: truncate");
            return 2;
        }
        const double t0 = now_ms();
        const pid_t pid = fork();
        if (pid < 0) {
            perror("measure: fork");
            return 2;
        }
        if (pid == 0) {
            const int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
                _exit(126);
            execvp(cmd[0], cmd);
            perror("measure: exec");
            _exit(127);
        }
        int ws = 0;
        struct rusage ru;
        if (wait4(pid, &ws, 0, &ru) < 0) {
            perror("measure: wait4");
            return 2;
        }
        wall[r] = now_ms() - t0;
        cpu[r] = tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime);
        rss[r] = (double)ru.ru_maxrss;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        if (status != expect) {
            fprintf(stderr, "measure: %s exited with %d (expected %d)\n", cmd[0], status, expect);
            return 1;
        }
    }
    printf("wall_ms=%.3f cpu_ms=%.3f maxrss_kib=%.0f status=%d\n", median(wall, repeat),
           median(cpu, repeat), median(rss, repeat), status);
    return 0;
}
