/* peak-rss: runs a command and prints its peak resident memory in KiB on standard error.
 *
 *   peak-rss COMMAND [ARG...]
 *
 * A process started straight from a large one (by posix_spawn or vfork) is charged the large
 * one's memory as its own peak, since both share one address space until exec. Started from this
 * small program by fork, the command's figure is its own. Exits with the command's status.
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak-rss COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 127;
    fprintf(stderr, "%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
