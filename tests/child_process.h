// Runs a piece of a test in a forked child, for layers whose state is fixed at first use
// (the log's destination, the options text). Returns the child's exit code, -1 if it crashed.
#pragma once
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

inline int run_in_child(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
