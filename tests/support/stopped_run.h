#pragma once

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/sandbox_run.h"

namespace orvelle::test_support {

// A moment to stop a run at: once the service has received a number of
// requests (the token check, then a lookup and an upload per row), and a
// little later still, during the service's slowdown or just after it
// answered.
struct Moment {
  std::size_t requests;
  std::chrono::microseconds later;
};

// Moment number index drawn from seed, so that every run of a test meets
// the same ones, for a run of rows rows against a service slowed down by
// slowdown.
Moment moment_of(std::mt19937::result_type seed, int index, std::size_t rows,
                 std::chrono::microseconds slowdown);

// Runs the command with args, sends signal_number at the moment, and checks
// how it ended: killed, or "Aborted!" with status 1 after the line on what
// the log holds (or done, when the run was quicker than the signal); and
// that the log is whole or absent. Returns
// the logged SKUs, none when there is no log.
std::vector<std::string> stop_at(SandboxRun& run, const std::vector<std::string>& args,
                                 const Moment& at, int signal_number);

}  // namespace orvelle::test_support
