#pragma once

#include <string>
#include <string_view>

// What a product lookup answered, as the upload loop acts on it.
namespace orvelle::service {

struct LookupAnswer {
  enum class Kind {
    found,          // a product id to upload to
    not_found,      // "results" empty or missing, or its first element empty
    no_permission,  // 403
    went_wrong,     // any other status, or an answer that cannot be used
  };
  Kind kind;
  // The product id as it came: decimal digits for a number, the text itself
  // for a text. Set only when found.
  std::string product_id;
};

LookupAnswer classify_lookup(long status, std::string_view body);

}  // namespace orvelle::service
