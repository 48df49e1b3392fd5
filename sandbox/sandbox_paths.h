#pragma once

#include <string_view>

// The paths of the service's API, as the sandbox knows them (its own copy,
// so that it stays a second implementation).
namespace orvelle::sandbox {

constexpr std::string_view LOGIN_PATH = "/api/v2/auth/login/";
constexpr std::string_view TOKEN_CHECK_PATH = "/api/v2/auth/me/";
constexpr std::string_view PRODUCTS_PATH = "/api/v2/products/";

}  // namespace orvelle::sandbox
