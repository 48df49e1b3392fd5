#pragma once

// Ctrl-C and SIGTERM only raise a flag; code that waits (questions, the
// network, retry waits) polls it and unwinds by throwing console::Aborted.
namespace orvelle::console {

void install_interrupt_handlers();
bool interrupted();
// Throws Aborted when an interrupt has arrived.
void throw_if_interrupted();

}  // namespace orvelle::console
