#include "service/multipart_body.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "service/content_type.h"

namespace orvelle::service {
namespace {

[[noreturn]] void fail_locally(const std::string& what) {
  throw ServiceError(Failure::local, 0, what);
}

void check(CURLcode code, const char* step) {
  if (code != CURLE_OK) fail_locally(std::string(step) + ": " + curl_easy_strerror(code));
}

}  // namespace

MultipartBody::MultipartBody(CURL* easy, const std::vector<FilePart>& files) : easy_(easy) {
  sources_.reserve(files.size());
  for (const FilePart& file : files) {
    Source source{this, file.content, 0, -1, 0, 0, false, file.file_name};
    if (file.content == nullptr) fail_locally("no open file for " + file.file_name);
    source.start = ftello(file.content);
    if (source.start < 0) source.start = 0;
    struct stat info {};
    if (fstat(fileno(file.content), &info) != 0) {
      fail_locally("cannot read " + file.file_name + ": " + std::strerror(errno));
    }
    if (S_ISREG(info.st_mode)) source.size = std::max<curl_off_t>(info.st_size - source.start, 0);
    sources_.push_back(std::move(source));
  }

  mime_.reset(curl_mime_init(easy_));
  if (!mime_) fail_locally("libcurl could not create a form");
  for (std::size_t i = 0; i < files.size(); ++i) {
    curl_mimepart* part = curl_mime_addpart(mime_.get());
    if (part == nullptr) fail_locally("libcurl could not add a form part");
    Source& source = sources_[i];
    check(curl_mime_name(part, files[i].field.c_str()), "form part name");
    check(curl_mime_filename(part, source.file_name.c_str()), "form part file name");
    check(curl_mime_type(part, std::string(content_type_for(source.file_name)).c_str()),
          "form part type");
    check(curl_mime_data_cb(part, source.size, read_source, seek_source, nullptr, &source),
          "form part data");
  }
  check(curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_.get()), "form body");
}

MultipartBody::~MultipartBody() { curl_easy_setopt(easy_, CURLOPT_MIMEPOST, nullptr); }

std::string MultipartBody::read_failure() const {
  for (const Source& source : sources_) {
    if (source.read_errno != 0)
      return "cannot read " + source.file_name + ": " + std::strerror(source.read_errno);
    if (source.ended_early) return source.file_name + " became shorter while it was sent";
  }
  return {};
}

std::uint64_t MultipartBody::content_bytes() const {
  std::uint64_t bytes = 0;
  for (const Source& source : sources_) {
    // A file of unknown size (-1) adds nothing, so the sum can be too low.
    if (source.size > 0) bytes += static_cast<std::uint64_t>(source.size);
  }
  return bytes;
}

size_t MultipartBody::read_source(char* buffer, size_t size, size_t count, void* arg) noexcept {
  auto& source = *static_cast<Source*>(arg);
  size_t wanted = size * count;
  if (source.size >= 0) {
    wanted = std::min<size_t>(wanted, static_cast<size_t>(source.size - source.sent));
    if (wanted == 0) return 0;
  }
  MultipartBody& body = *source.body;
  if (body.paced_) {
    if (body.allowance_ == 0) {
      body.paused_ = true;
      return CURL_READFUNC_PAUSE;
    }
    wanted = std::min<size_t>(wanted, static_cast<size_t>(body.allowance_));
    body.read_since_allowed_ = true;
  }
  const size_t got = std::fread(buffer, 1, wanted, source.file);
  if (got == 0 && wanted > 0) {
    if (std::ferror(source.file)) {
      source.read_errno = errno != 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    if (source.size >= 0) {
      source.ended_early = true;
      return CURL_READFUNC_ABORT;
    }
  }
  source.sent += static_cast<curl_off_t>(got);
  if (body.paced_) body.allowance_ -= got;
  return got;
}

int MultipartBody::seek_source(void* arg, curl_off_t offset, int origin) noexcept {
  auto& source = *static_cast<Source*>(arg);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  std::clearerr(source.file);
  if (fseeko(source.file, source.start + static_cast<off_t>(offset), SEEK_SET) != 0) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  // read_source works out the remainder from sent, so it must match the new position.
  source.sent = offset;
  source.read_errno = 0;
  source.ended_early = false;
  return CURL_SEEKFUNC_OK;
}

}  // namespace orvelle::service
