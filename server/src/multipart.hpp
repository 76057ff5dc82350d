// Just enough multipart/form-data to read one file part of an upload.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::multipart {

struct FilePart {
  std::string filename;
  std::string_view data;  // points into the request body
};

// The part named `field` of a multipart/form-data body, or nullopt when the
// content type is not multipart, the boundary is missing, or no such part.
std::optional<FilePart> find_file(std::string_view content_type, std::string_view body, std::string_view field);

}  // namespace qv::multipart
