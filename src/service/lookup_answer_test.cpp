#include "service/lookup_answer.h"

#include <gtest/gtest.h>

namespace orvelle::service {
namespace {

using Kind = LookupAnswer::Kind;

struct Case {
  long status;
  const char* body;
  Kind kind;
  const char* id;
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
    const auto answer = classify_lookup(c.status, c.body);
    EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(answer.product_id, c.id) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace orvelle::service
