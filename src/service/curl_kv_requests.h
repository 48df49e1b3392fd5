#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/curl_handles.h"
#include "service/curl_transport.h"
#include "service/kv_requests.h"
#include "service/kv_server.h"

namespace orvelle::service {

// KvRequests on one libcurl multi handle: one easy handle per running
// request (kept for the next one when it is done), connections kept alive
// in the multi handle's cache and shared by all of them.
class CurlKvRequests final : public KvRequests {
 public:
  // server_url (and shown_url, the same with its credentials masked, as
  // errors name it), settings and headers are the client's and must outlive
  // this; headers is read anew for every try, so that each carries the
  // token the client holds at that moment. scheme_given: the server text
  // named its scheme. Throws ServiceError (Failure::local) when libcurl
  // cannot be set up.
  CurlKvRequests(std::string_view server_url, std::string_view shown_url, bool scheme_given,
                 const ClientSettings& settings, const HeaderList& headers,
                 std::size_t max_in_flight);
  ~CurlKvRequests() override;
  CurlKvRequests(const CurlKvRequests&) = delete;
  CurlKvRequests& operator=(const CurlKvRequests&) = delete;

  // Both throw ServiceError (Failure::local) when the request cannot be set
  // up: no handle, or a file that cannot be measured.
  RequestId start_get(std::string_view path, const QueryParams& params) override;
  RequestId start_patch_multipart(std::string_view path, std::vector<FilePart> files) override;
  Progress poll(std::chrono::milliseconds max_wait) override;
  std::size_t running() const override { return transfers_.size(); }
  void cancel_all() override;

 private:
  struct Handle;
  struct Transfer;
  RequestId start(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Handle> take_handle();
  // Sets the handle up for the transfer's next try and hands it to libcurl.
  std::optional<ServiceError> begin_try(Transfer& transfer);
  // Runs libcurl, collects what is done, starts retries whose wait is over.
  void step(Progress& progress);
  void end_try(Transfer& transfer, const TransferResult& result, Progress& progress);
  void finish(RequestId id, Finished finished, Progress& progress);
  void detach(Transfer& transfer);
  // How long poll may sleep before a retry is due, a transfer stalls or
  // runs past its deadline.
  std::chrono::milliseconds quiet_time(std::chrono::milliseconds max_wait) const;

  std::string url_;
  std::string shown_url_;
  bool scheme_given_;
  const ClientSettings& settings_;
  const HeaderList& headers_;
  MultiHandle multi_;
  std::vector<std::unique_ptr<Handle>> idle_;
  std::map<RequestId, std::unique_ptr<Transfer>> transfers_;
  RequestId next_id_ = 1;
};

}  // namespace orvelle::service
