// Process start-up: interruption handling, DROVODIR, the run and the fatal end.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "actions.h"
#include "commands/commands.h"
#include "plugin_context.h"

namespace drovo::commands {

drovo::Context SignalContext() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here, the signals stay blocked in every thread started later, so only the waiting
  // thread below ever receives them and neither ends the process by itself.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancel(drovo::Context::Background());
  std::thread([set, cancel = std::move(cancel)] {
    bool first = true;
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (first) cancel();  // later signals are swallowed
      first = false;
    }
  }).detach();
  return ctx;
}

Error ApplyDrovoDir() {
  const char* dir = std::getenv("DROVODIR");
  if (dir == nullptr || *dir == '\0') return Error();
  if (::chdir(dir) != 0) return Error::PathError("chdir", dir, errno);
  ::unsetenv("DROVODIR");
  return Error();
}

std::string FatalLine(const Error& err, std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + err.message();
  if (line.back() != '\n') line += '\n';
  return line;
}

namespace {

int Fatal(const Error& err) {
  std::cout.flush();
  std::cerr << FatalLine(err, std::time(nullptr)) << std::flush;
  return 1;
}

}  // namespace

int Main(int argc, char** argv) {
  drovo::Context ctx = SignalContext();
  if (Error err = ApplyDrovoDir()) return Fatal(err);
  UsePluginHost(ctx);
  cli::App app = NewApp();
  std::vector<std::string> args(argv, argv + argc);
  SetProcessArgs(args);
  Error err = cli::Run(app, ctx, args, std::cout);
  std::cout.flush();
  if (!err) return 0;
  if (auto status = cli::ExitStatus(err)) {
    if (!err.message().empty()) std::cerr << err.message() << std::endl;
    return *status;
  }
  return Fatal(err);
}

}  // namespace drovo::commands
