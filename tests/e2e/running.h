#pragma once

// A run of a program that the test does not wait for at once: started, signalled, stopped,
// then waited for within a hang bound.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/sepswap_runs.h"

namespace sepswap::testing {

// The program started in `directory` on `input` and `output` (or any command), not waited
// for; its standard streams go to /dev/null.
class Running {
 public:
  Running(const TempDir& dir, const std::string& input, const std::string& output)
      : Running(dir, std::vector<std::string>{kSepswap, input, output}) {}
  Running(const TempDir& dir, std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(121);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  void Signal(int signal) const { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // Stops the program and waits until it is stopped (or has ended), so that nothing it does
  // afterwards can be mistaken for what it did before.
  void Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
      waited_ = true;
      endedEarly_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  // The exit code, 128 + the signal for a killed run, or -1 when the run has not ended within
  // the hang bound (it is then killed).
  int Wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    if (waited_) return endedEarly_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        waited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int endedEarly_ = -1;
};

}  // namespace sepswap::testing
