#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the sandbox knows: its products, users and tokens. Not thread-safe;
// SandboxServer guards it.
namespace orvelle::sandbox {

struct Product {
  std::string sku;
  // A number or a text as a rule; absent leaves "id" out of the lookup
  // answer, so that odd answers can be served on purpose.
  std::optional<nlohmann::json> id;
  // Further members of the lookup answer's product object.
  nlohmann::json extra = nlohmann::json::object();
};

// The id as an upload path names it: the digits of a number, a text as it
// is; empty for an id of another kind.
std::string id_text(const nlohmann::json& id);

// Products from JSON text: an array of objects, each with a text "sku" and
// usually an "id"; every other member is kept for the lookup answer.
// Throws std::runtime_error naming the element at fault.
std::vector<Product> parse_products(std::string_view json_text);
std::vector<Product> read_products_file(const std::filesystem::path& file);

class Catalog {
 public:
  void add_product(Product product);
  // The products whose SKU is exactly sku, as the lookup answers them.
  nlohmann::json products_with_sku(std::string_view sku) const;
  // Every product, as the lookup answers them.
  nlohmann::json all_products() const;
  // The first product whose id reads as id_text, or nullptr.
  const Product* product_with_id(std::string_view id) const;

  void add_user(const std::string& email, const std::string& password, const std::string& token);
  void add_token(const std::string& token) { tokens_.emplace(token, std::string()); }
  // The token of the user with this e-mail and password.
  std::optional<std::string> sign_in(std::string_view email, std::string_view password) const;
  // The owner's e-mail (empty for a bare token), if the token is known.
  std::optional<std::string> token_owner(std::string_view token) const;

 private:
  struct User {
    std::string password;
    std::string token;
  };
  static nlohmann::json answer_object(const Product& product);

  std::vector<Product> products_;
  // Positions in products_, in order, so that lookups and uploads stay cheap
  // with the hundred thousand products of a long benchmark run.
  std::unordered_map<std::string, std::vector<std::size_t>> by_sku_;
  std::unordered_map<std::string, std::size_t> first_by_id_;
  std::map<std::string, User, std::less<>> users_;
  std::map<std::string, std::string, std::less<>> tokens_;
};

}  // namespace orvelle::sandbox
