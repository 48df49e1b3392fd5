#pragma once

// Ctrl-C, SIGTERM and SIGHUP only raise a flag; code that waits (questions,
// the network, retry waits) polls it and unwinds by throwing
// console::Aborted.
namespace orvelle::console {

void install_interrupt_handlers();
// Ignores the signals that a failing write raises (SIGPIPE for a closed pipe
// or socket, SIGXFSZ past the file-size limit), so that the write fails
// with an error the caller handles instead of killing the process between
// an upload and its record.
void ignore_write_signals();
bool interrupted();
// Throws Aborted when an interrupt has arrived.
void throw_if_interrupted();

}  // namespace orvelle::console
