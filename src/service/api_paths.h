#pragma once

#include <string>
#include <string_view>

// Every path of the product service's API that the client and the run send
// requests to, in one place. The sandbox spells them again on its own: it is
// a second implementation of the API, which is how it catches a wrong path
// here.
namespace orvelle::service {

inline constexpr std::string_view LOGIN_PATH = "/api/v2/auth/login/";
// Answers 200 to a request that carries a valid token.
inline constexpr std::string_view TOKEN_CHECK_PATH = "/api/v2/auth/me/";
// The product list; a GET with the SKU_FILTER parameter finds a product by
// its exact SKU.
inline constexpr std::string_view PRODUCTS_PATH = "/api/v2/products/";
inline constexpr std::string_view SKU_FILTER = "sku__exact";

// The path of one product, which an upload PATCHes: the id goes in as one
// percent-encoded segment (see encode_path_segment).
std::string product_path(std::string_view product_id);

}  // namespace orvelle::service
