// Runs a program and records its peak resident set size, as getrusage
// reports it for the waited-for child, with the child's exit status.
//
// A child's peak includes what the process it was forked from had resident
// when it called exec, so the benchmark measures through this small program
// rather than from its own, much larger interpreter; the figure remains an
// upper bound by this program's few hundred KiB.
//
// Usage: qfix_peak_rss OUTPUT PROGRAM [ARGUMENT...]
//   writes "KIB STATUS\n" to OUTPUT and exits with the program's status.
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: qfix_peak_rss OUTPUT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 2;
  fprintf(out, "%ld %d\n", usage.ru_maxrss, code);
  if (fclose(out) != 0) return 2;
  return code;
}
