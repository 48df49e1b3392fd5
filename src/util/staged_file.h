#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// A file written whole and put at its path at once, so that the path holds
// either what it held before or all of the new file: never half of it, and
// no temporary file of the command outlives the run that made it.
namespace orvelle::util {

// The file cannot be made or put in place; what() is the reason, for
// example "Permission denied".
class StagedFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StagedFile {
 public:
  enum class Staging {
    // Without a name where the file system can (O_TMPFILE, which a killed
    // run cannot leave behind), otherwise as below.
    unnamed,
    // Under a temporary name beside path: path, ".", the process id, "-", a
    // number and ".tmp".
    named,
  };

  // Makes the file in the folder of path. Temporary files of this kind
  // that runs killed earlier left beside path are removed first. The mode
  // follows the umask, as a file created at path would. Throws
  // StagedFileError.
  explicit StagedFile(std::string path, Staging staging = Staging::unnamed);
  // Removes the file unless it was put in place.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The descriptor to write the file through, until put_in_place.
  int fd() const { return fd_; }

  // Hands what was written to the disk, then puts the file at path, over
  // the file there if any. Just before, refusal is asked whether the path
  // may still be written (things change while a run goes on), and the file
  // there is held under an exclusive lock while the new one takes its
  // place, so that no run takes it for its log meanwhile; a reason refusal
  // gives, or a lock another run holds ("Another run is using it"), is
  // thrown as StagedFileError and nothing is put in place. Throws
  // StagedFileError.
  void put_in_place(const std::function<std::optional<std::string>()>& refusal);

 private:
  void make_named_temporary();
  // Gives the unnamed file the name at, as long as nothing is there.
  bool link_to(const std::string& at) const;

  std::string path_;
  std::string folder_;
  int fd_ = -1;
  bool unnamed_ = false;
  // The temporary name, while it is in use.
  std::string temporary_;
};

}  // namespace orvelle::util
