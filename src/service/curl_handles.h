#pragma once

#include <curl/curl.h>

#include <memory>

// Owning handles for libcurl's C objects, so that every one of them is freed
// on every way out.
namespace orvelle::service {

struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct MimeCleanup {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;
using Mime = std::unique_ptr<curl_mime, MimeCleanup>;

// Initialises libcurl once per process, before the first handle. Throws
// ServiceError (Failure::local) when libcurl cannot be initialised.
void ensure_curl_ready();

// A header list from "Name: value" lines. Throws std::bad_alloc.
HeaderList make_header_list(std::initializer_list<const char*> lines);

}  // namespace orvelle::service
