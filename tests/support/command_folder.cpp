#include "support/command_folder.h"

namespace orvelle::test_support {

CommandFolder::CommandFolder() { dir_.write("products.csv", "sku,title\nA-1,Chair\n"); }

std::vector<std::string> CommandFolder::command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{orvelle_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult CommandFolder::run(const std::vector<std::string>& args,
                                 const std::string& stdin_text) const {
  return run_process(command(args), stdin_text, dir_.path());
}

}  // namespace orvelle::test_support
