#include "sandbox/form_data.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::sandbox {
namespace {

TEST(FormData, FindsTheBoundaryOfAFormOnly) {
  struct Case {
    const char* content_type;
    std::optional<std::string> boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=b-1", "b-1"},
      {"Multipart/Form-Data;boundary=\"quoted; still\"", "quoted; still"},
      {"multipart/form-data; charset=utf-8; boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"application/json; boundary=x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(form_boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(FormData, ReadsThePartsOfAWholeForm) {
  const std::string body =
      "preamble\r\n--b\r\n"
      "Content-Disposition: form-data; name=\"image\"; filename=\"img/a%22b.jpg\"\r\n"
      "content-type:  image/jpeg \r\n\r\n"
      "jpeg\r\n--bytes\r\n"
      "--b\r\ncontent-disposition: FORM-DATA; name=note\r\n\r\n"
      "\r\n--b--\r\n";
  const auto parts = parse_form(body, "b");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  const FormPart& image = (*parts)[0];
  EXPECT_EQ(image.name, "image");
  EXPECT_EQ(image.file_name, "img/a%22b.jpg");
  EXPECT_EQ(image.content_type, "image/jpeg");
  EXPECT_EQ(body.substr(image.offset, image.size), "jpeg\r\n--bytes");
  EXPECT_EQ((*parts)[1].name, "note");
  EXPECT_EQ((*parts)[1].size, 0u);
}

TEST(FormData, RefusesWhatIsNoWholeForm) {
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nx";
  ASSERT_TRUE(parse_form(part + "\r\n--b--", "b").has_value());
  struct Case {
    const char* what;
    std::string body;
    const char* boundary;
  };
  const Case cases[] = {
      {"empty", "", "b"},
      {"another boundary", part + "\r\n--b--", "c"},
      {"cut short", part, "b"},
      {"never closed", part + "\r\n--b", "b"},
      {"no disposition", "--b\r\nContent-Type: image/jpeg\r\n\r\nx\r\n--b--", "b"},
      {"not form data", "--b\r\nContent-Disposition: attachment; name=\"image\"\r\n\r\nx\r\n--b--",
       "b"},
      {"a line without a colon", "--b\r\nform-data\r\n\r\nx\r\n--b--", "b"},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_form(c.body, c.boundary).has_value()) << c.what;
}

TEST(FormData, CountsTheContentsOfAFormCutShort) {
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\n";
  const std::size_t closing = std::string("\r\n--b--\r\n").size();
  EXPECT_EQ(form_contents_received("--b\r\nContent-Disp", "b"), 0u);
  EXPECT_EQ(form_contents_received(head + std::string(closing, 'x'), "b"), 0u);
  EXPECT_EQ(form_contents_received(head + std::string(closing + 100, 'x'), "b"), 100u);
}

}  // namespace
}  // namespace orvelle::sandbox
