/*
 * Keeps the products, users and tokens in memory and answers lookups as JSON. Products come in
 * through parse_products or straight through add_product, which appends each to products_ and
 * records its position in two indexes, one by SKU and one by id text. Positions stay valid because
 * products are only ever appended, never removed or reordered. Sign-in goes from e-mail to token,
 * and token_owner goes back the other way.
 */
#include "sandbox/catalog.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvelle::sandbox {

// Both 17 and "17" give "17", while 1.5, null or an object gives the empty text that add_product
// takes as not addressable.
std::string id_text(const nlohmann::json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return id.dump();
  return {};
}

std::vector<Product> parse_products(std::string_view json_text) {
  // With exceptions off, malformed JSON comes back as a discarded value, which is not an array and
  // so ends in the same error.
  const auto document = nlohmann::json::parse(json_text, nullptr, false);
  if (!document.is_array()) {
    throw std::runtime_error("the products must be a JSON array of objects");
  }
  std::vector<Product> products;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const auto& element = document[i];
    // Counted from one, so the element at index 0 is reported as "product 1".
    const auto where = "product " + std::to_string(i + 1);
    if (!element.is_object()) throw std::runtime_error(where + " is not an object");
    const auto sku = element.find("sku");
    if (sku == element.end() || !sku->is_string()) {
      throw std::runtime_error(where + " has no text \"sku\"");
    }
    Product product{sku->get<std::string>(), std::nullopt, nlohmann::json::object()};
    for (const auto& [name, value] : element.items()) {
      if (name == "id") {
        product.id = value;
      } else if (name != "sku") {
        product.extra[name] = value;
      }
    }
    products.push_back(std::move(product));
  }
  return products;
}

std::vector<Product> read_products_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return parse_products(text.str());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
}

// The extra members are written last, so an "id" or "sku" among them would replace the product's
// own; parse_products keeps both names out of extra.
nlohmann::json Catalog::answer_object(const Product& product) {
  nlohmann::json object = nlohmann::json::object();
  if (product.id) object["id"] = *product.id;
  object["sku"] = product.sku;
  for (const auto& [name, value] : product.extra.items()) object[name] = value;
  return object;
}

void Catalog::add_product(Product product) {
  const std::size_t position = products_.size();
  by_sku_[product.sku].push_back(position);
  if (product.id) {
    // An id of another kind than a number or a text names no upload target.
    if (std::string id = id_text(*product.id); !id.empty()) {
      // try_emplace leaves an existing entry alone, so the earliest product keeps an id that
      // occurs twice.
      first_by_id_.try_emplace(std::move(id), position);
    }
  }
  // The move comes last because the indexing above still reads the SKU and id.
  products_.push_back(std::move(product));
}

nlohmann::json Catalog::products_with_sku(std::string_view sku) const {
  nlohmann::json results = nlohmann::json::array();
  const auto found = by_sku_.find(std::string(sku));
  if (found == by_sku_.end()) return results;
  for (const std::size_t position : found->second) {
    results.push_back(answer_object(products_[position]));
  }
  return results;
}

nlohmann::json Catalog::all_products() const {
  nlohmann::json results = nlohmann::json::array();
  for (const Product& product : products_) results.push_back(answer_object(product));
  return results;
}

// The pointer leads into products_, so a later add_product may invalidate it.
const Product* Catalog::product_with_id(std::string_view id) const {
  if (id.empty()) return nullptr;
  const auto found = first_by_id_.find(std::string(id));
  return found == first_by_id_.end() ? nullptr : &products_[found->second];
}

void Catalog::add_user(const std::string& email, const std::string& password,
                       const std::string& token) {
  users_[email] = User{password, token};
  // Assignment gives an owner even to a token that add_token entered bare.
  tokens_[token] = email;
}

std::optional<std::string> Catalog::sign_in(std::string_view email,
                                            std::string_view password) const {
  const auto user = users_.find(email);
  // An unknown e-mail and a wrong password give the same empty result.
  if (user == users_.end() || user->second.password != password) return std::nullopt;
  return user->second.token;
}

std::optional<std::string> Catalog::token_owner(std::string_view token) const {
  const auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvelle::sandbox
