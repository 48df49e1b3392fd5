#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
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

 private:
  struct Source {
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
  Mime mime_;
};

}  // namespace orvelle::service
