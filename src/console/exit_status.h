#pragma once

// The command's exit statuses, as the README documents them. A run that
// ends early throws RunEnd with one of them; the command-line layer returns
// it.
namespace orvelle::console::exit_status {

// The run went to its end, or the user left at the progress-log question.
inline constexpr int done = 0;
// A fault in the input or the progress log, an interrupt, or the end of
// input at a question.
inline constexpr int fault = 1;
// The command line is not one the command takes.
inline constexpr int usage = 2;
// The service refused the sign-in or could not be reached.
inline constexpr int service = 3;
// The run went to its end, but some rows failed: an upload, or a lookup
// answered 403 or otherwise gone wrong. Running again and resuming retries
// them.
inline constexpr int rows_failed = 4;
// The run stopped at its time limit (--max-duration) with rows not yet
// started; running again and resuming goes on with them.
inline constexpr int time_limit = 5;

}  // namespace orvelle::console::exit_status
