#pragma once

#include <string>
#include <string_view>

// What a product lookup answered, as the upload loop acts on it.
namespace orvelle::service {

struct LookupAnswer {
  enum class Kind {
    found,          // a product id to upload to
    not_found,      // "results" empty or missing, its first element empty, or none with the SKU
    no_permission,  // 403
    went_wrong,     // any other status, or an answer that cannot be used
  };
  Kind kind;
  // The product id as it came: decimal digits for a number, the text itself
  // for a text. Set only when found.
  std::string product_id;
};

// The answer to a lookup of sku. When the results carry "sku" members, the
// first result whose "sku" is exactly sku is the product (none: not_found);
// when none does, the first result is.
LookupAnswer classify_lookup(long status, std::string_view body, std::string_view sku);

}  // namespace orvelle::service
