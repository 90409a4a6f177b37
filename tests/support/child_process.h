// Running a program as a child process, for tests and benchmarks: its streams, status and usage.
#pragma once

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace zelm::test {

// How a child process ended and what it wrote.
struct ProcessResult {
    int status = -1;   // the exit status, 128 + the signal that ended it, or -1 if it never started
    std::string out;   // standard output, when captured
    std::string err;   // standard error, when captured
    rusage usage{};    // the child's own CPU time and peak memory, as wait4() reports them
};

// A program to run. Standard input is /dev/null and standard output and error are captured,
// unless set otherwise. The child inherits no other descriptor, and SIGPIPE's default action
// whatever the parent set.
class ChildProcess {
public:
    // The program (a path) and its arguments.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard input from a file.
    ChildProcess& StdinFile(const std::string& path);
    // Feeds these bytes to standard input through a pipe, then closes it.
    ChildProcess& StdinBytes(std::string bytes);
    // Uses an open descriptor (a pipe's end, a terminal) as standard input.
    ChildProcess& StdinFd(int fd);
    // Writes standard output to a file (created or truncated), not captured.
    ChildProcess& StdoutFile(const std::string& path);
    // Uses an open descriptor as standard output, not captured.
    ChildProcess& StdoutFd(int fd);
    // Sets an environment variable ("NAME=value") on top of the parent's environment.
    ChildProcess& Env(std::string assignment);

    // Starts the child; false if it could not be started.
    bool Start();
    // The child's process id, once started.
    pid_t Pid() const { return pid_; }
    // Feeds the standard input bytes, waits for the child to end and collects what it wrote.
    ProcessResult Wait();
    // Start() and Wait().
    ProcessResult Run();

private:
    enum class Kind { Null, File, Fd, Bytes, Capture };
    struct Stream {
        Kind kind = Kind::Null;
        std::string path = {};
        int fd = -1;
    };

    std::string Scratch(const char* name);

    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    Stream in_{Kind::Null, {}, -1};
    Stream out_{Kind::Capture, {}, -1};
    Stream err_{Kind::Capture, {}, -1};
    std::string inBytes_;
    int inPipe_ = -1;  // the parent's end of the standard input pipe
    pid_t pid_ = -1;
    std::filesystem::path scratch_;  // a folder for captured output, made on first need
};

// The folder binaries are built into: $ZELM_BIN_DIR, else build/bin.
std::string BinDir();

// The command line of a built program (zelm-list unless named) with these arguments.
std::vector<std::string> WithBinary(const std::vector<std::string>& args, const char* program = "zelm-list");

}  // namespace zelm::test
