#include "sandbox/image_store.h"

#include <fstream>
#include <stdexcept>

#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {

std::filesystem::path store_image(const std::filesystem::path& store, std::string_view product_id,
                                  std::string_view file_name, std::string_view bytes) {
  if (product_id.empty()) throw std::runtime_error("an image needs a product id");
  const auto slash = file_name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (base.empty()) base = "image";
  const std::filesystem::path folder = store / file_name_safe(product_id);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / file_name_safe(base);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

}  // namespace orvelle::sandbox
