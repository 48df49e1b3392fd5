/*
 * Builds the path of one product, closed by a slash: "42" gives "/api/v2/products/42/".
 */
#include "service/api_paths.h"

#include "service/kv_server.h"

namespace orvelle::service {

std::string product_path(std::string_view product_id) {
  std::string path(PRODUCTS_PATH);
  path.append(encode_path_segment(product_id));
  path.push_back('/');
  return path;
}

}  // namespace orvelle::service
