#pragma once

#include <string>
#include <string_view>

namespace orvelle::util {

// A server address as messages, traces and the banner show it: credentials
// written into it ("http://me:secret@host") keep their user name and lose
// the password ("http://me:***@host"); a user part without a password may
// itself be a token and is hidden whole ("http://***@host"). The address
// may lack its scheme ("me:secret@host"). Everything up to the last "@"
// counts as credentials, wherever a "/", "?" or "#" stands before it, so
// that a password holding those characters is hidden as well. An address
// without "@" comes back unchanged.
std::string mask_url_credentials(std::string_view url);

}  // namespace orvelle::util
