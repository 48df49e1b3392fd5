#pragma once

#include <string>
#include <string_view>

#include "service/kv_server.h"

// Percent-encoding for request targets. Every byte but the unreserved
// characters (letters, digits, "-", ".", "_", "~") becomes %XX, so the
// service decodes exactly the text it was given, whatever it holds: "+",
// "&", "#", "%", "/", quotes, control characters, UTF-8 bytes.
namespace orvelle::service {

// Appends text percent-encoded as above.
void append_percent_encoded(std::string& out, std::string_view text);

// Appends "?name=value&..." for the parameters, each name and value encoded
// as above; appends nothing when there are none.
void append_query(std::string& url, const QueryParams& params);

}  // namespace orvelle::service
