#pragma once

#include <string_view>

namespace orvelle::service {

// The content type of an image by its file name's extension, matched without
// regard to case; "application/octet-stream" for any other extension or
// none. Only the last path component's extension counts.
std::string_view content_type_for(std::string_view file_name);

}  // namespace orvelle::service
