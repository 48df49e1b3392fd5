#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/kv_server.h"

namespace orvelle::progress {
class ProgressLog;
}

// The steps of one pending row, each with what it reports, traces, records
// and counts, whether rows go one after the other or side by side: the
// two upload loops share them, so that a row ends the same way in both.
namespace orvelle::sync {

class ImageProcessor;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// An image file opened for its upload, or why it could not be.
struct OpenedImage {
  OpenFile file;
  std::string failure;
};

class RowSteps {
 public:
  RowSteps(const ImageProcessor& processor, progress::ProgressLog& log, const std::string& prefix);

  // Traces the lookup about to start; returns its query.
  service::QueryParams looking_up(const std::string& sku) const;
  // The product id to upload to, or nothing when the row ends with its
  // lookup (reported and counted here).
  std::optional<std::string> product_to_upload(const std::string& sku,
                                               const service::Response& lookup);
  // Traces the upload about to start; returns the image file's path.
  std::string uploading(const std::string& sku, std::string_view image,
                        const std::string& product_id) const;
  static OpenedImage open_image(const std::string& path);
  // The file part of the row's upload.
  static service::FilePart image_part(std::string_view image, std::FILE* content);
  // Whether an error of a request ends the whole run (see stop_for), rather
  // than the row alone.
  static bool ends_run(const service::ServiceError& error);
  // An upload that did not store the image: reported and counted; the run
  // goes on.
  void upload_failed(const std::string& path, const std::string& sku, std::string_view reason);
  // An upload the service acknowledged: traced, recorded in the log at once
  // and counted. A log that cannot be written ends the run.
  void uploaded(const std::string& path, const std::string& sku);
  // Ends the run for an error that ends_run: an interrupt (Aborted), or the
  // service gone (status 3, saying how to resume).
  [[noreturn]] void stop_for(const service::ServiceError& error) const;
  // Flushes the log to disk when the last flush is old enough.
  void flush_log_if_due();
  void print_summary() const;

 private:
  const ImageProcessor& processor_;
  progress::ProgressLog& log_;
  const std::string& prefix_;
  std::size_t uploaded_ = 0;
  std::size_t skipped_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace orvelle::sync
