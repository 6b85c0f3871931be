#pragma once

// A run of a program that the test does not wait for at once: started (confined, as every
// run of a test is: see ConfineChild), signalled, stopped, then waited for within a hang bound.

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

namespace sepswap::e2e {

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
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      ConfineChild(parent);
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(121);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // Whatever the test's outcome, the run and everything it started end with the test.
  ~Running() {
    if (pid_ > 0 && !waited_) EndChild(pid_, std::chrono::milliseconds(0));
  }

  void Signal(int signal) const { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // Stops the program and waits until it is stopped (or has ended), so that nothing it does
  // afterwards can be mistaken for what it did before.
  void Stop() {
    kill(pid_, SIGSTOP);
    siginfo_t info{};
    // WNOWAIT: an ended run is reaped by EndChild, after its group.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOWAIT) == 0 &&
        info.si_code != CLD_STOPPED) {
      waited_ = true;
      endedEarly_ = EndChild(pid_, std::chrono::milliseconds(0));
    }
  }

  // The exit code, 128 + the signal for a killed run, or -1 when the run has not ended within
  // the hang bound (it is then killed).
  int Wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    if (waited_) return endedEarly_;
    waited_ = true;
    return EndChild(pid_, bound);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int endedEarly_ = -1;
};

}  // namespace sepswap::e2e
