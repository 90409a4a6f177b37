/*
 * Spawns a program with posix_spawn for tests, wiring its three standard streams as the chainable
 * setters chose, then reports its status, captured output and rusage. The setters must come before
 * Start(), which builds the spawn file actions and signal attributes and keeps the parent's write
 * end of any standard input pipe. Wait() writes the bytes, closes that pipe, reaps the child with
 * wait4 and reads the captured output from files in a scratch folder. The destructor closes any
 * pipe still open, reaps a child left running and removes the folder.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's null-terminated environment array, which Environment copies.
extern char** environ;

namespace zelm::test {
namespace {

// If the file could not be opened, nothing is streamed and the result is an empty string.
std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The parent's environment with the assignments on top, later ones winning.
std::vector<std::string> Environment(const std::vector<std::string>& overrides)
{
    // Keyed by the text before the first '='. An entry with no '=' makes the whole string its key,
    // because find gives npos and substr then takes everything. The map also returns the variables
    // sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        vars[var.substr(0, var.find('='))] = var;
    }
    // Overrides replace a parent variable of the same name, and a later override replaces an
    // earlier one.
    for (const std::string& var : overrides)
        vars[var.substr(0, var.find('='))] = var;
    std::vector<std::string> out;
    for (auto& [name, var] : vars)
        out.push_back(std::move(var));
    return out;
}

// The pointers point into `strings`, so it must outlive the result and must not grow. The trailing
// nullptr ends the array, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) : argv_(std::move(argv)) {}

// The pipe is closed before waiting, so a child still reading standard input sees end of file and
// does not keep waitpid blocked.
ChildProcess::~ChildProcess()
{
    if (inPipe_ >= 0)
        ::close(inPipe_);
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
    if (!scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
}

ChildProcess& ChildProcess::StdinFile(const std::string& path)
{
    // Each setter replaces the whole stream setting, and fd stays -1 unless the kind is Fd.
    in_ = {Kind::File, path, -1};
    return *this;
}

ChildProcess& ChildProcess::StdinBytes(std::string bytes)
{
    in_ = {Kind::Bytes, {}, -1};
    inBytes_ = std::move(bytes);
    return *this;
}

ChildProcess& ChildProcess::StdinFd(int fd)
{
    in_ = {Kind::Fd, {}, fd};
    return *this;
}

ChildProcess& ChildProcess::StdoutFile(const std::string& path)
{
    out_ = {Kind::File, path, -1};
    return *this;
}

ChildProcess& ChildProcess::StdoutFd(int fd)
{
    out_ = {Kind::Fd, {}, fd};
    return *this;
}

ChildProcess& ChildProcess::Env(std::string assignment)
{
    env_.push_back(std::move(assignment));
    return *this;
}

// The folder is made once, by mkdtemp filling in the XXXXXX. If that fails, scratch_ stays empty
// and the path is just `name`, relative to the working directory.
std::string ChildProcess::Scratch(const char* name)
{
    if (scratch_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelm-child-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            scratch_ = pattern;
    }
    return (scratch_ / name).string();
}

bool ChildProcess::Start()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both ends stay -1 unless standard input takes bytes, and the check after the spawn relies on
    // that to know whether a pipe exists.
    int pipeEnds[2] = {-1, -1};
    switch (in_.kind) {
    case Kind::Null: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
    case Kind::File: posix_spawn_file_actions_addopen(&actions, 0, in_.path.c_str(), O_RDONLY, 0); break;
    case Kind::Fd: posix_spawn_file_actions_adddup2(&actions, in_.fd, 0); break;
    case Kind::Bytes:
        // With O_CLOEXEC, both original ends close in the child at exec. The dup2 action gives
        // descriptor 0 its own copy, without that flag.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
        break;
    // No action is added here, so the child keeps the parent's descriptor 0.
    case Kind::Capture: break;
    }
    // A captured stream becomes a file in the scratch folder. Every kind except Fd is then opened
    // at its path for writing, truncated and created with mode 0600.
    const auto addOutput = [&](Stream& s, int target, const char* name) {
        if (s.kind == Kind::Capture)
            s.path = Scratch(name);
        if (s.kind == Kind::Fd)
            posix_spawn_file_actions_adddup2(&actions, s.fd, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };
    addOutput(out_, 1, "out");
    addOutput(err_, 2, "err");
    // Nothing else of the parent's: a pipe end left open in the child would keep it from ever
    // seeing its reader go away.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child gets SIGPIPE's default and an empty mask, whatever the test runner set.
    posix_spawnattr_t attr;
    // SIGPIPE is reset to its default, and the mask is emptied. Both take effect only because of
    // the flags set below.
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // These are local copies because Pointers needs mutable strings. The pointer arrays are
    // temporaries that live until the end of the posix_spawn statement.
    std::vector<std::string> args = argv_;
    std::vector<std::string> env = Environment(env_);
    // args[0] is used as a path as given, and PATH is not searched.
    const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, &attr, Pointers(args).data(), Pointers(env).data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The read end belongs to the child now, so the parent drops it even if the spawn failed. The
    // write end stays for Wait, or for the destructor to close.
    if (pipeEnds[0] >= 0) {
        ::close(pipeEnds[0]);
        inPipe_ = pipeEnds[1];
    }
    // pid_ is set to -1 so that Wait and the destructor treat the child as never started.
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

ProcessResult ChildProcess::Wait()
{
    ProcessResult result;
    // A child that never started gives the default result: status -1 and no output.
    if (pid_ <= 0)
        return result;
    if (inPipe_ >= 0) {
        // The child may stop reading early (it reads only what a header claims): a closed pipe
        // is no failure of the test, so SIGPIPE is held off while writing.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        std::string_view left = inBytes_;
        while (!left.empty()) {
            const ssize_t n = ::write(inPipe_, left.data(), left.size());
            // A write interrupted by a signal is retried. Any other failure, or a write of zero
            // bytes, stops the feeding and leaves the rest unsent.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(inPipe_);
        inPipe_ = -1;
        std::signal(SIGPIPE, previous);
    }
    int wstatus = 0;
    pid_t got;
    // The wait is retried when a signal interrupts it. It also fills result.usage.
    do {
        got = ::wait4(pid_, &wstatus, 0, &result.usage);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (got > 0)
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The files are read only after the child has ended, so they hold all of its output.
    if (out_.kind == Kind::Capture)
        result.out = ReadWhole(out_.path);
    if (err_.kind == Kind::Capture)
        result.err = ReadWhole(err_.path);
    return result;
}

ProcessResult ChildProcess::Run()
{
    // A failed start returns a status of -1 without waiting.
    if (!Start())
        return {};
    return Wait();
}

std::string BinDir()
{
    const char* dir = std::getenv("ZELM_BIN_DIR");
    // Without the variable, the path is relative to the working directory.
    return dir ? dir : "build/bin";
}

std::vector<std::string> WithBinary(const std::vector<std::string>& args, const char* program)
{
    // The binary's path comes first, as argv[0], followed by the caller's arguments.
    std::vector<std::string> argv{BinDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace zelm::test
