// Reads any bytes as the body of a lookup answer. The streaming reading must
// agree with reading the whole body as a document and applying the rules to
// that, for every body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "service/lookup_answer.h"

namespace {

using nlohmann::json;
using orvelle::service::LookupAnswer;
using Kind = LookupAnswer::Kind;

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

// The SKU every body is read as the answer for.
constexpr std::string_view SKU = "A-1";

LookupAnswer id_answer(const json& result) {
  const auto id = result.find("id");
  if (id == result.end() || is_empty(*id)) return {Kind::went_wrong, {}};
  if (id->is_string()) return {Kind::found, id->get<std::string>()};
  if (id->is_number_integer()) return {Kind::found, id->dump()};
  return {Kind::went_wrong, {}};
}

// The rules applied to the whole document.
LookupAnswer read_as_document(std::string_view body) {
  const json answer = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return {Kind::went_wrong, {}};
  const auto results = answer.find("results");
  if (results == answer.end() || is_empty(*results)) return {Kind::not_found, {}};
  if (!results->is_array()) return {Kind::went_wrong, {}};
  bool any_sku = false;
  for (const json& result : *results) {
    if (!result.is_object() || !result.contains("sku")) continue;
    any_sku = true;
    const json& sku = result["sku"];
    if (sku.is_string() && sku.get_ref<const std::string&>() == SKU) return id_answer(result);
  }
  if (any_sku) return {Kind::not_found, {}};
  const json& first = results->front();
  if (is_empty(first)) return {Kind::not_found, {}};
  if (!first.is_object()) return {Kind::went_wrong, {}};
  return id_answer(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const LookupAnswer streamed = orvelle::service::classify_lookup(200, body, SKU);
  const LookupAnswer expected = read_as_document(body);
  if (streamed.kind != expected.kind || streamed.product_id != expected.product_id) std::abort();
  return 0;
}
