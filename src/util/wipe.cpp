#include "util/wipe.h"

#include <string.h>

namespace orvelle::util {

void wipe(std::string& text) {
  // Within its capacity the buffer stays where it is.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void wipe(std::optional<std::string>& text) {
  if (!text) return;
  wipe(*text);
  text.reset();
}

}  // namespace orvelle::util
