#include "sync/row_steps.h"

#include <cerrno>
#include <cstring>

#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "service/api_paths.h"
#include "service/lookup_answer.h"
#include "sync/image_processor.h"

namespace orvelle::sync {
namespace {

using progress::LogFileError;
using service::LookupAnswer;
using Kind = LookupAnswer::Kind;
namespace exit_status = console::exit_status;

}  // namespace

RowSteps::RowSteps(const ImageProcessor& processor, progress::ProgressLog& log,
                   const std::string& prefix)
    : processor_(processor), log_(log), prefix_(prefix) {}

service::QueryParams RowSteps::looking_up(const std::string& sku) const {
  processor_.vlog("Retrieving product ID for SKU " + sku);
  return {{std::string(service::SKU_FILTER), sku}};
}

std::optional<std::string> RowSteps::product_to_upload(const std::string& sku,
                                                       const service::Response& lookup) {
  LookupAnswer answer = service::classify_lookup(lookup.status, lookup.body);
  switch (answer.kind) {
    case Kind::found:
      return std::move(answer.product_id);
    case Kind::not_found:
      console::print_error("Could not find product with SKU " + sku);
      ++skipped_;
      break;
    case Kind::no_permission:
      console::print_error("You do not have permission to edit/view products.");
      break;
    case Kind::went_wrong:
      console::print_error("Something went wrong while retrieving product ID for SKU " + sku);
      console::print_error("Skipping SKU " + sku);
      ++skipped_;
      break;
  }
  return std::nullopt;
}

std::string RowSteps::uploading(const std::string& sku, std::string_view image,
                                const std::string& product_id) const {
  processor_.vlog("Retrieved product ID was " + product_id);
  processor_.vlog("Syncing image " + std::string(image) + " for product " + sku);
  return prefix_ + std::string(image);
}

OpenedImage RowSteps::open_image(const std::string& path) {
  OpenedImage opened;
  opened.file.reset(std::fopen(path.c_str(), "rb"));
  if (!opened.file) opened.failure = std::strerror(errno);
  return opened;
}

service::FilePart RowSteps::image_part(std::string_view image, std::FILE* content) {
  return {"image", std::string(image), content};
}

bool RowSteps::ends_run(const service::ServiceError& error) {
  return error.failure() == service::Failure::unreachable ||
         error.failure() == service::Failure::cancelled;
}

void RowSteps::upload_failed(const std::string& path, const std::string& sku,
                             std::string_view reason) {
  console::print_error("Could not upload image " + path + " for SKU " + sku + ": " +
                       std::string(reason));
  ++failed_;
}

void RowSteps::uploaded(const std::string& path, const std::string& sku) {
  processor_.vlog("Uploaded image " + path + " for SKU " + sku);
  try {
    log_.record(sku);
  } catch (const LogFileError& error) {
    // Going on would upload images that no log remembers.
    console::end_run(exit_status::fault, error.what());
  }
  ++uploaded_;
}

void RowSteps::stop_for(const service::ServiceError& error) const {
  // Ends the run when the service is gone: what was recorded stays
  // recorded, and the user is told how to go on from there.
  if (error.failure() == service::Failure::cancelled) throw console::Aborted{};
  console::end_run(exit_status::service, std::string("Could not reach the service: ") +
                                             error.what() +
                                             ". Every upload so far is recorded in " + log_.path() +
                                             "; run again and answer \"r\" to resume.");
}

void RowSteps::flush_log_if_due() {
  try {
    log_.flush_to_disk_if_due();
  } catch (const LogFileError& error) {
    console::end_run(exit_status::fault, error.what());
  }
}

void RowSteps::print_summary() const {
  const std::string rule(71, '~');
  console::write_line(rule);
  console::print_success(std::to_string(uploaded_) + " Images where uploaded on the system.");
  if (skipped_ != 0) {
    console::print_error(std::to_string(skipped_) +
                         " Images where skipped because the SKU could not be retrieved.");
  }
  if (failed_ != 0) {
    console::print_error(std::to_string(failed_) + " Images could not be uploaded.");
  }
  console::write_line(rule);
}

}  // namespace orvelle::sync
