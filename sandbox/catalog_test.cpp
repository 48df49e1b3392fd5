/*
 * Checks the catalog's two product indexes with repeated SKUs, ids that collide as text, and
 * products that no id can reach.
 */
#include "sandbox/catalog.h"

#include <gtest/gtest.h>

namespace orvelle::sandbox {
namespace {

using nlohmann::json;

TEST(Catalog, FindsProductsBySkuInOrderAndUploadTargetsByFirstId) {
  Catalog catalog;
  catalog.add_product({"A-1", json(17), json{{"name", "first"}}});
  catalog.add_product({"B-2", json("17"), json{{"name", "text id"}}});
  catalog.add_product({"A-1", json(18), json{{"name", "second"}}});
  catalog.add_product({"C-3", std::nullopt, json::object()});
  // 1.5 is not an integer, so it gets no entry in the id index, though the product can still be
  // found by its SKU.
  catalog.add_product({"D-4", json(1.5), json::object()});

  const json a = catalog.products_with_sku("A-1");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["id"], 17);
  EXPECT_EQ(a[1]["id"], 18);
  // SKUs match by exact case, and a miss gives an empty array rather than null.
  EXPECT_EQ(catalog.products_with_sku("a-1"), json::array());
  // An absent id leaves the member out altogether instead of writing null.
  EXPECT_EQ(catalog.products_with_sku("C-3")[0].count("id"), 0u);

  // A number and a text that read alike name the same target; the first wins.
  ASSERT_NE(catalog.product_with_id("17"), nullptr);
  EXPECT_EQ(catalog.product_with_id("17")->extra["name"], "first");
  EXPECT_EQ(catalog.product_with_id("18")->sku, "A-1");
  EXPECT_EQ(catalog.product_with_id(""), nullptr);
  EXPECT_EQ(catalog.product_with_id("1.5"), nullptr);
  EXPECT_EQ(catalog.product_with_id("19"), nullptr);
}

}  // namespace
}  // namespace orvelle::sandbox
