#include "service/curl_handles.h"

#include <stdlib.h>

#include <new>

#include "service/kv_server.h"

namespace orvelle::service {
namespace {

CURLcode init_curl() {
  // The command line is the whole configuration. libcurl would otherwise
  // write the keys of every TLS session to the file this names, enough to
  // read the password and the tokens from a capture of the traffic.
  ::unsetenv("SSLKEYLOGFILE");
  return curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace

void ensure_curl_ready() {
  // Never cleaned up: handles may outlive static destructors, and the
  // process ends soon after the last one anyway.
  static const CURLcode code = init_curl();
  if (code != CURLE_OK) {
    throw ServiceError(
        Failure::local, 0,
        std::string("libcurl could not be initialised: ") + curl_easy_strerror(code));
  }
}

HeaderList make_header_list(std::initializer_list<const char*> lines) {
  HeaderList list;
  for (const char* line : lines) {
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (longer == nullptr) throw std::bad_alloc();
    // curl_slist_append returns the same head once the list exists.
    if (!list) list.reset(longer);
  }
  return list;
}

}  // namespace orvelle::service
