#pragma once

#include <termios.h>

// Echo switched off on a terminal while a hidden answer is typed. The
// terminal is never left to anyone else with echo off: a stop (Ctrl-Z,
// SIGTSTP) puts the modes back first and switches echo off again when the
// process goes on (SIGCONT), and SIGHUP and SIGQUIT, whose default action
// ends the process, put them back before it ends. Signals that have a
// handler of their own (an interrupt flag) are passed on to it unchanged.
namespace orvelle::console {

// One at a time: the signal handlers serve the one that is active.
class EchoOff {
 public:
  // Switches echo off on fd when it is a terminal, and installs the
  // handlers; does nothing otherwise. Typing that waits unread is dropped,
  // so that nothing typed before the switch shows afterwards.
  explicit EchoOff(int fd);
  // Restores, as restore() does.
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Whether echo was switched off and is not yet restored.
  bool active() const { return active_; }
  // Puts the terminal's modes and the signal handlers back as they were.
  // Later calls do nothing.
  void restore();

 private:
  bool active_ = false;
};

}  // namespace orvelle::console
