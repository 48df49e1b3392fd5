#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/file_identity.h"

// Where the command may write a file of its own besides the progress log
// (the report of --report, and every such file to come): only at a new name
// in a folder that exists, or over an existing regular file that is none of
// the files the run reads or keeps and that no other run holds. A path is
// never written that would put a file in the place of the input, a secret,
// a log, a device, a pipe or the run's own output.
namespace orvelle::util {

class OutputFileRule {
 public:
  // A file the written one must not be; the refusal says "It is " + name,
  // for example "the input file". A path at which nothing exists yet (a log
  // still to be made) is compared as a path, after resolving "." and "..",
  // links and the current folder.
  void keep_off(std::string name, const std::string& path);
  void keep_off(std::string name, FileIdentity file);

  // Why no file may be written at path, or nothing when one may: the path
  // is empty or names a folder; something is there that is not a regular
  // file (a symbolic link, even one that leads to a file, a folder, a
  // device, a named pipe, a socket); its folder does not exist; it is one of
  // the files kept off, or the file that standard output or standard error
  // goes to; or another run holds it under its lock, as a run holds its log.
  // Looks at the file system as it is at the call.
  std::optional<std::string> refusal(const std::string& path) const;

 private:
  struct Kept {
    std::string name;
    std::optional<FileIdentity> file;
    std::string path;  // when file is nothing
  };
  std::vector<Kept> kept_;
};

}  // namespace orvelle::util
