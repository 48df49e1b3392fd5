#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a multipart/form-data body, as the service reads an upload.
namespace orvelle::sandbox {

struct FormPart {
  std::string name;
  // As written in the part's header, where the client sends quotes and line
  // breaks as %22, %0D and %0A.
  std::string file_name;
  std::string content_type;
  std::size_t offset = 0;  // of the part's contents in the body
  std::size_t size = 0;
};

// The boundary of a multipart/form-data content type (quoted or not), or
// nothing for another type.
std::optional<std::string> form_boundary(std::string_view content_type);

// The parts of a whole body, in order; nothing when it is not a form with
// this boundary, or a part has no "Content-Disposition: form-data" with a
// name.
std::optional<std::vector<FormPart>> parse_form(std::string_view body, std::string_view boundary);

// How many bytes of contents a form cut short holds, from the first part's
// contents on, leaving out the last bytes, which may yet turn out to be the
// closing boundary.
std::size_t form_contents_received(std::string_view body_so_far, std::string_view boundary);

}  // namespace orvelle::sandbox
