#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "service/curl_handles.h"
#include "service/kv_server.h"

namespace orvelle::service {

// A multipart/form-data body with one part per file, each streamed from the
// caller's open file through a read callback: no file is held in memory. The
// parts can be sent again (a retry) because each file can seek back to
// where it stood. The content type of each part follows its file name.
class MultipartBody {
 public:
  // Builds the body and sets it on easy. Throws ServiceError
  // (Failure::local) when a file cannot be measured.
  MultipartBody(CURL* easy, const std::vector<FilePart>& files);
  // Takes the body off easy before freeing it.
  ~MultipartBody();
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  // Why the last transfer could not read a file, or empty when it could.
  std::string read_failure() const;
  // The bytes of the files' contents to send, as far as the files tell.
  std::uint64_t content_bytes() const;

  // From now on the files' bytes go only as far as allowed: with nothing
  // allowed, libcurl is told to pause the transfer (paused()), until allow
  // gives more and the caller lets libcurl go on (curl_easy_pause).
  void pace() { paced_ = true; }
  bool paused() const { return paused_; }
  void allow(std::uint64_t bytes) {
    allowance_ += bytes;
    paused_ = false;
    read_since_allowed_ = false;
  }
  // Bytes are allowed and none has been read for them yet. libcurl's form
  // keeps a pause that came after other bytes of the same read, and keeps
  // it past the caller's curl_easy_pause if that came before libcurl had
  // seen the pause itself: the caller says go on again until a read comes.
  bool awaits_read() const { return paced_ && allowance_ > 0 && !read_since_allowed_; }
  // Takes back what was allowed and not sent, for a new try or the end of
  // this one; the next read pauses first.
  std::uint64_t take_back_allowance() {
    paused_ = false;
    return std::exchange(allowance_, 0);
  }

 private:
  struct Source {
    MultipartBody* body;
    std::FILE* file;
    off_t start;
    curl_off_t size;  // -1 when the file cannot tell
    curl_off_t sent = 0;
    int read_errno = 0;
    bool ended_early = false;
    std::string file_name;
  };
  static size_t read_source(char* buffer, size_t size, size_t count, void* source) noexcept;
  static int seek_source(void* source, curl_off_t offset, int origin) noexcept;

  CURL* easy_;
  std::vector<Source> sources_;  // never resized after the callbacks hold pointers
  bool paced_ = false;
  bool paused_ = false;
  bool read_since_allowed_ = false;
  std::uint64_t allowance_ = 0;
  Mime mime_;
};

}  // namespace orvelle::service
