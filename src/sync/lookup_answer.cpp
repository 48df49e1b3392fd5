/*
 * Turns the HTTP status and body of a product lookup into a product id or the reason there is
 * none. The checks in classify_lookup narrow from the status to the JSON, its results and their
 * first element, whose id product_from reads; is_empty tells an answer with nothing in it from one
 * that makes no sense.
 */
#include "sync/lookup_answer.h"

#include <nlohmann/json.hpp>

namespace orvelle::sync {
namespace {

using nlohmann::json;
using Kind = LookupAnswer::Kind;

// The service's notion of "nothing there": null, false, zero and empty
// texts, arrays and objects.
bool is_empty(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::boolean:
      return !value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>() == 0.0;
    case json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

// An object without a usable id is went_wrong, not not_found. Both "17" and 17 give the text 17,
// while 0, "", true and 1.5 are refused.
LookupAnswer product_from(const json& first) {
  if (!first.is_object()) return {Kind::went_wrong, {}};
  const auto id = first.find("id");
  if (id == first.end() || is_empty(*id)) return {Kind::went_wrong, {}};
  if (id->is_string()) return {Kind::found, id->get<std::string>()};
  if (id->is_number_integer()) return {Kind::found, id->dump()};
  return {Kind::went_wrong, {}};
}

}  // namespace

LookupAnswer classify_lookup(long status, std::string_view body) {
  if (status == 403) return {Kind::no_permission, {}};
  if (status != 200) return {Kind::went_wrong, {}};
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as went_wrong.
  const json answer = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return {Kind::went_wrong, {}};
  const auto results = answer.find("results");
  if (results == answer.end() || is_empty(*results)) return {Kind::not_found, {}};
  if (!results->is_array()) return {Kind::went_wrong, {}};
  // front() needs a non-empty array, which the is_empty and is_array checks above ensure.
  const json& first = results->front();
  if (is_empty(first)) return {Kind::not_found, {}};
  return product_from(first);
}

}  // namespace orvelle::sync
