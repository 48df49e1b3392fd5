#include "sandbox/image_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "sandbox/sandbox_server.h"
#include "service/kv_server.h"
#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

namespace orvelle::sandbox {
namespace {

namespace fs = std::filesystem;
using orvelle::test_support::patch_multipart;
using orvelle::test_support::TempDir;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Hidden names are listed too, so a temporary file left behind by a failed store would show up.
  // A link to a folder is followed, which is how the Linked case sees kept.txt.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImageStore, TouchesOnlyWhatItWrote) {
  TempDir dir;
  const fs::path store = dir / "store";
  dir.write("store/Documents/letter.txt", "dear");
  dir.write("elsewhere/kept.txt", "kept");
  fs::create_directory_symlink(dir / "elsewhere", store / "Linked");
  ImageStore images(store);

  struct Case {
    const char* product_id;
    const char* file_name;
    const char* bytes;
    bool stored;
    std::vector<std::string> then_in_folder;
  };
  // Run in order against one store, so each case starts from what the one before left: b.png
  // removes a.jpg, a second b.png overwrites the first, and the refused letter.txt leaves b.png in
  // place.
  const Case cases[] = {
      {"Documents", "img/a.jpg", "A", true, {"a.jpg", "letter.txt"}},
      {"Documents", "b.png", "B", true, {"b.png", "letter.txt"}},
      {"Documents", "b.png", "B2", true, {"b.png", "letter.txt"}},
      {"Documents", "letter.txt", "X", false, {"b.png", "letter.txt"}},
      {"Linked", "a.jpg", "X", false, {"kept.txt"}},
      {"17", "a.jpg", "C", true, {"a.jpg"}},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      const fs::path file = images.store(c.product_id, c.file_name, c.bytes);
      EXPECT_EQ(TempDir::read(file), c.bytes) << c.product_id << " " << c.file_name;
    } else {
      EXPECT_ANY_THROW(images.store(c.product_id, c.file_name, c.bytes))
          << c.product_id << " " << c.file_name;
    }
    EXPECT_EQ(names_in(store / c.product_id), c.then_in_folder)
        << c.product_id << " " << c.file_name;
  }
  EXPECT_EQ(TempDir::read(store / "Documents" / "letter.txt"), "dear");
  EXPECT_EQ(TempDir::read(dir / "elsewhere" / "kept.txt"), "kept");
}

TEST(ImageStore, AFolderAlreadyInTheStoreSurvivesAnUploadThroughTheService) {
  TempDir dir;
  dir.write("store/Documents/letter.txt", "dear");
  const auto image = dir.write("a.jpg", "jpeg bytes");
  SandboxOptions options;
  options.store = dir / "store";
  SandboxServer service(options);
  service.add_token("tok-0123456789abcdef");
  service.add_product({"A-1", nlohmann::json("Documents"), nlohmann::json::object()});
  service.start();

  auto kv = service::make_kv_server(service.url());
  kv->uat_login("tok-0123456789abcdef");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(image.c_str(), "rb"),
                                                       std::fclose);
  patch_multipart(*kv, "/api/v2/products/Documents/", {{"image", "a.jpg", file.get()}});
  EXPECT_EQ(names_in(dir / "store" / "Documents"),
            (std::vector<std::string>{"a.jpg", "letter.txt"}));
  EXPECT_EQ(TempDir::read(dir / "store" / "Documents" / "letter.txt"), "dear");
}

}  // namespace
}  // namespace orvelle::sandbox
