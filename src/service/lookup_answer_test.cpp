#include "service/lookup_answer.h"

#include <gtest/gtest.h>

namespace orvelle::service {
namespace {

using Kind = LookupAnswer::Kind;

// The SKU most cases look up.
constexpr const char* SKU = "A";

struct Case {
  long status;
  const char* body;
  Kind kind;
  const char* id;
  const char* sku = SKU;
};

TEST(LookupAnswer, ClassifiesEveryAnswer) {
  const Case cases[] = {
      {200, R"({"results": [{"id": 17}]})", Kind::found, "17"},
      {200, R"({"results": [{"id": "p/17 x"}]})", Kind::found, "p/17 x"},
      {200, R"({"results": [{"id": 5}, {"id": 6}, null]})", Kind::found, "5"},
      {200, R"({"count": 1, "results": [{"sku": "A", "id": 123456789012}]})", Kind::found,
       "123456789012"},
      {200, R"({"results": []})", Kind::not_found, ""},
      {200, R"({})", Kind::not_found, ""},
      {200, R"({"results": null})", Kind::not_found, ""},
      {200, R"({"results": {}})", Kind::not_found, ""},
      {200, R"({"results": [{}]})", Kind::not_found, ""},
      {200, R"({"results": [null, {"id": 1}]})", Kind::not_found, ""},
      {200, R"({"results": [0]})", Kind::not_found, ""},
      {200, R"({"results": [{"sku": "A"}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": 0}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": ""}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": null}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": 1.5}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": true}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": [1]}]})", Kind::went_wrong, ""},
      {200, R"({"results": [7]})", Kind::went_wrong, ""},
      {200, R"({"results": "abc"})", Kind::went_wrong, ""},
      {200, R"([{"id": 1}])", Kind::went_wrong, ""},
      {200, "not json", Kind::went_wrong, ""},
      {200, "", Kind::went_wrong, ""},
      // Only the body's own "results", its first element and that element's
      // own "id" count; a member named twice counts with its last value; and
      // a usable first result does not excuse a body that is not JSON.
      {200, R"({"data": {"results": [{"id": 1}]}})", Kind::not_found, ""},
      {200, R"({"results": [{"product": {"id": 1}}, {"id": 2}]})", Kind::went_wrong, ""},
      {200, R"({"results": [[{"id": 1}]]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": 1}], "results": []})", Kind::not_found, ""},
      {200, R"({"results": [], "results": [{"id": 2}]})", Kind::found, "2"},
      {200, R"({"results": [{"id": 1, "id": "x"}]})", Kind::found, "x"},
      {200, R"({"results": [{"id": 1, "id": null}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": -3}], "more": [1, {"a": [null]}]})", Kind::found, "-3"},
      {200, R"({"results": [{"id": 18446744073709551615}]})", Kind::found, "18446744073709551615"},
      {200, R"({"results": [{"id": 1}]} x)", Kind::went_wrong, ""},
      {200, R"({"results": [{"id": 1}], "next": )", Kind::went_wrong, ""},
      {403, R"({"results": [{"id": 1}]})", Kind::no_permission, ""},
      {404, "", Kind::went_wrong, ""},
      {500, R"({"results": [{"id": 1}]})", Kind::went_wrong, ""},
  };
  for (const auto& c : cases) {
    const auto answer = classify_lookup(c.status, c.body, SKU);
    EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(answer.product_id, c.id) << c.status << " " << c.body;
  }
}

// A service that ignores the filter (or a proxy that drops the query)
// answers with products of other SKUs, even its whole catalogue.
TEST(LookupAnswer, ResultsThatSayTheirSkuAreHeldAgainstTheOneAskedFor) {
  const Case cases[] = {
      {200, R"({"results": [{"sku": "B", "id": 1}, {"sku": "A", "id": 2}, {"sku": "A", "id": 3}]})",
       Kind::found, "2"},
      {200, R"({"results": [{"sku": "B", "id": 1}, {"sku": "C", "id": 2}]})", Kind::not_found, ""},
      // Exactly: case, spaces and a longer text count.
      {200,
       R"({"results": [{"sku": "a", "id": 1}, {"sku": "A ", "id": 2}, {"sku": "AA", "id": 3}]})",
       Kind::not_found, ""},
      // Only a text equals the SKU: not the number its digits spell.
      {200, R"({"results": [{"sku": null, "id": 1}, {"sku": ["A"], "id": 2}]})", Kind::not_found,
       ""},
      {200, R"({"results": [{"sku": 123, "id": 1}]})", Kind::not_found, "", "123"},
      {200, R"({"results": [{"sku": 123, "id": 1}, {"sku": "123", "id": 2}]})", Kind::found, "2",
       "123"},
      // One result with a "sku" is enough for the rule to hold; results
      // without one are not the product.
      {200, R"({"results": [{"id": 1}, {"sku": "B", "id": 2}]})", Kind::not_found, ""},
      {200, R"({"results": [{"id": 1}, {"sku": "A", "id": 2}]})", Kind::found, "2"},
      {200, R"({"results": [null, 7, {"sku": "A", "id": 2}]})", Kind::found, "2"},
      // The matching result's "id" must be usable, whatever later ones hold.
      {200, R"({"results": [{"sku": "A"}, {"sku": "A", "id": 2}]})", Kind::went_wrong, ""},
      {200, R"({"results": [{"sku": "A", "id": 0}]})", Kind::went_wrong, ""},
      // A member named twice counts with its last value.
      {200,
       R"({"results": [{"sku": "A", "sku": "B", "id": 1}, {"sku": "B", "sku": "A", "id": 2}]})",
       Kind::found, "2"},
      {200, R"({"results": [{"sku": "B", "id": 1}], "results": [{"id": 5}]})", Kind::found, "5"},
      // A "sku" deeper down says nothing about the result.
      {200, R"({"results": [{"id": 1, "variant": {"sku": "B"}}]})", Kind::found, "1"},
      {200, R"({"results": [{"id": 1}], "sku": "B"})", Kind::found, "1"},
  };
  for (const auto& c : cases) {
    const auto answer = classify_lookup(c.status, c.body, c.sku);
    EXPECT_EQ(answer.kind, c.kind) << c.body;
    EXPECT_EQ(answer.product_id, c.id) << c.body;
  }
}

}  // namespace
}  // namespace orvelle::service
