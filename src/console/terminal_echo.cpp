#include "console/terminal_echo.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace orvelle::console {
namespace {

// The signals that would leave the terminal with echo off: a stop, the
// continuation after it, and the two that end the process by default
// (SIGINT and SIGTERM only raise the interrupt flag, and the question then
// unwinds through the destructor).
constexpr int HANDLED_SIGNALS[] = {SIGTSTP, SIGCONT, SIGHUP, SIGQUIT};
constexpr std::size_t SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];

// Written before the handlers are installed, read by them.
int g_fd = -1;
termios g_saved{};
termios g_quiet{};
struct sigaction g_previous[SIGNAL_COUNT];
bool g_installed[SIGNAL_COUNT];
volatile std::sig_atomic_t g_echo_off = 0;

std::size_t slot_of(int signal_number) {
  for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
    if (HANDLED_SIGNALS[i] == signal_number) return i;
  }
  return 0;
}

void set_modes(const termios& modes, int when) {
  while (::tcsetattr(g_fd, when, &modes) != 0 && errno == EINTR) {
  }
}

bool is_default(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Lets the signal's default action happen now: the process stops (and
// this returns once it goes on) or ends.
void take_default_action(int signal_number, const struct sigaction& ours) {
  sigaction(signal_number, &g_previous[slot_of(signal_number)], nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigset_t before;
  raise(signal_number);
  // The handler blocks the signal; unblocking delivers the one just raised.
  pthread_sigmask(SIG_UNBLOCK, &only, &before);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal_number, &ours, nullptr);
}

extern "C" void on_terminal_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const struct sigaction& previous = g_previous[slot_of(signal_number)];
  if (signal_number == SIGCONT) {
    if (g_echo_off != 0) set_modes(g_quiet, TCSANOW);
  } else if (is_default(previous)) {
    // Flushed, so that half a password typed is not read by the shell.
    set_modes(g_saved, TCSAFLUSH);
    struct sigaction ours {};
    sigaction(signal_number, nullptr, &ours);
    take_default_action(signal_number, ours);
    // Back from a stop; also when the stop was discarded, as it is for a
    // process group that no shell controls.
    if (g_echo_off != 0) set_modes(g_quiet, TCSANOW);
    errno = saved_errno;
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  }
  errno = saved_errno;
}

}  // namespace

EchoOff::EchoOff(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;
  g_fd = fd;
  g_saved = saved;
  g_quiet = saved;
  g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_echo_off = 1;

  struct sigaction ours {};
  ours.sa_sigaction = on_terminal_signal;
  // No SA_RESTART: a chained interrupt handler needs its caller woken.
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  for (const int signal_number : HANDLED_SIGNALS) sigaddset(&ours.sa_mask, signal_number);
  for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
    sigaction(HANDLED_SIGNALS[i], nullptr, &g_previous[i]);
    // An ignored signal changes nothing, and stays ignored.
    g_installed[i] =
        (g_previous[i].sa_flags & SA_SIGINFO) != 0 || g_previous[i].sa_handler != SIG_IGN;
    if (g_installed[i]) sigaction(HANDLED_SIGNALS[i], &ours, nullptr);
  }
  set_modes(g_quiet, TCSAFLUSH);
  active_ = true;
}

EchoOff::~EchoOff() { restore(); }

void EchoOff::restore() {
  if (!active_) return;
  active_ = false;
  g_echo_off = 0;
  set_modes(g_saved, TCSAFLUSH);
  for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
    if (g_installed[i]) sigaction(HANDLED_SIGNALS[i], &g_previous[i], nullptr);
  }
}

}  // namespace orvelle::console
