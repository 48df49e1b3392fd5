#include "service/lookup_answer.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace orvelle::service {
namespace {

using nlohmann::json;
using Kind = LookupAnswer::Kind;

// The answer is read as a stream of parser events and only the values the
// loop acts on are kept: "results", and of its elements the first one and
// the first whose "sku" is the SKU asked for, each with its "id". A product
// answer can be large (descriptions, image lists, further results), and
// building a whole document of it for every row would cost far more than
// the request itself. The whole body is still checked to be JSON, and a
// member named twice counts with its last value, as a document would have
// it.
class LookupReader {
 public:
  explicit LookupReader(std::string_view sku) : sku_(sku) {}

  // What a value was, as far as the rules care. "Empty" is the service's
  // notion of nothing there: null, false, zero and empty texts, arrays and
  // objects.
  enum class Shape { absent, empty, text, integer, array, object, other };

  bool null() { return scalar(Shape::empty); }
  bool boolean(bool value) { return scalar(value ? Shape::other : Shape::empty); }
  bool number_integer(json::number_integer_t value) {
    return value == 0 ? scalar(Shape::empty) : scalar(Shape::integer, std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return value == 0 ? scalar(Shape::empty) : scalar(Shape::integer, std::to_string(value));
  }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return scalar(value == 0.0 ? Shape::empty : Shape::other);
  }
  bool string(json::string_t& value) {
    return value.empty() ? scalar(Shape::empty) : scalar(Shape::text, value);
  }
  bool binary(json::binary_t& /*value*/) { return scalar(Shape::other); }
  bool start_object(std::size_t /*elements*/) { return open(false); }
  bool start_array(std::size_t /*elements*/) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    Container& container = open_.back();
    ++container.children;
    if (container.role == Role::top && name == "results") next_ = Role::results;
    if (container.role == Role::element && name == "id") next_ = Role::id;
    if (container.role == Role::element && name == "sku") next_ = Role::sku;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const json::exception& /*error*/) {
    return false;
  }

  LookupAnswer answer() const {
    if (top_ != Shape::object) return {Kind::went_wrong, {}};
    if (results_ == Shape::absent || results_ == Shape::empty) return {Kind::not_found, {}};
    if (results_ != Shape::array) return {Kind::went_wrong, {}};
    // A service that ignores the filter answers with other products too:
    // once the results say which SKU they are, only the one asked for will
    // do.
    if (any_sku_) {
      if (!match_) return {Kind::not_found, {}};
      return id_answer(*match_);
    }
    if (first_.shape == Shape::empty) return {Kind::not_found, {}};
    if (first_.shape != Shape::object) return {Kind::went_wrong, {}};
    return id_answer(first_);
  }

 private:
  enum class Role { other, top, results, element, id, sku };
  struct Container {
    Role role;
    bool is_array;
    std::size_t children = 0;  // elements, or members by their keys
  };
  // One element of "results", as far as the rules care.
  struct Element {
    Shape shape = Shape::absent;
    bool has_sku = false;
    bool sku_matches = false;
    Shape id = Shape::absent;
    std::string id_text;
  };

  static LookupAnswer id_answer(const Element& element) {
    if (element.id == Shape::text || element.id == Shape::integer) {
      return {Kind::found, element.id_text};
    }
    return {Kind::went_wrong, {}};
  }

  // The role of the value that starts now, which counts as a child of the
  // container it is in.
  Role begin_value() {
    Role role = Role::other;
    if (open_.empty()) {
      role = Role::top;
    } else {
      Container& container = open_.back();
      if (container.role == Role::results && container.is_array) {
        role = Role::element;
        element_index_ = container.children;
      } else if (!container.is_array) {
        role = next_;
      }
      if (container.is_array) ++container.children;
    }
    next_ = Role::other;
    // A later "results" replaces everything read under the earlier one.
    if (role == Role::results) {
      first_ = {};
      match_.reset();
      any_sku_ = false;
    }
    if (role == Role::element) element_ = {};
    return role;
  }

  bool scalar(Shape shape, std::string text = {}) {
    set(begin_value(), shape, std::move(text));
    return true;
  }

  bool open(bool is_array) {
    const Role role = begin_value();
    open_.push_back({role, is_array});
    return true;
  }

  bool close() {
    const Container container = open_.back();
    open_.pop_back();
    Shape shape = container.is_array ? Shape::array : Shape::object;
    if (container.children == 0) shape = Shape::empty;
    // An empty top-level object is still an object with no "results".
    if (container.role == Role::top && !container.is_array) shape = Shape::object;
    set(container.role, shape, {});
    return true;
  }

  void set(Role role, Shape shape, std::string text) {
    switch (role) {
      case Role::top:
        top_ = shape;
        break;
      case Role::results:
        results_ = shape;
        break;
      case Role::element:
        element_.shape = shape;
        end_element();
        break;
      case Role::id:
        element_.id = shape;
        element_.id_text = std::move(text);
        break;
      case Role::sku:
        element_.has_sku = true;
        element_.sku_matches = shape == Shape::text && text == sku_;
        break;
      case Role::other:
        break;
    }
  }

  void end_element() {
    if (element_index_ == 0) first_ = element_;
    if (element_.has_sku) {
      any_sku_ = true;
      if (element_.sku_matches && !match_) match_ = element_;
    }
  }

  std::string_view sku_;
  std::vector<Container> open_;
  Role next_ = Role::other;
  Shape top_ = Shape::absent;
  Shape results_ = Shape::absent;
  std::size_t element_index_ = 0;
  Element element_;  // the element being read
  Element first_;
  std::optional<Element> match_;
  bool any_sku_ = false;
};

}  // namespace

LookupAnswer classify_lookup(long status, std::string_view body, std::string_view sku) {
  if (status == 403) return {Kind::no_permission, {}};
  if (status != 200) return {Kind::went_wrong, {}};
  LookupReader reader(sku);
  if (!json::sax_parse(body.begin(), body.end(), &reader)) return {Kind::went_wrong, {}};
  return reader.answer();
}

}  // namespace orvelle::service
