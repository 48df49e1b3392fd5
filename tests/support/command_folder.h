#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace orvelle::test_support {

// A fresh folder to run the built command in, holding products.csv. That
// input has no "image" column, so every run with it stops at validation,
// after the questions and the banner and before any network traffic.
class CommandFolder {
 public:
  CommandFolder();

  const TempDir& dir() const { return dir_; }
  // The command line: the built binary followed by args.
  static std::vector<std::string> command(const std::vector<std::string>& args);
  // Runs the command in the folder to its end.
  ProcessResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const;

 private:
  TempDir dir_;
};

}  // namespace orvelle::test_support
