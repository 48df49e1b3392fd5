#include "service/answer_message.h"

#include <nlohmann/json.hpp>

namespace orvelle::service {

std::string answer_message(std::string_view body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return {};
  const auto detail = answer.find("detail");
  if (detail == answer.end() || !detail->is_string()) return {};
  std::string text = detail->get<std::string>();
  if (text.size() > MAX_ANSWER_MESSAGE_SIZE) {
    std::size_t end = MAX_ANSWER_MESSAGE_SIZE;
    // Back to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

}  // namespace orvelle::service
