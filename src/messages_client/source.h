// Where the content of an image or document block comes from: inline data, a URL or a file id.
// Both are tagged by their member `type`; every field is required and passes through unchanged.
// Plain values, read and written by the record layer.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "base/record/field.h"

namespace libdrov::messages_client {

namespace rec = base::record;

struct Base64Source {
  std::string media_type;
  std::string data;
  static constexpr auto kRecord = rec::describe<Base64Source>(
      "struct variant ImageSource::Base64", rec::field("media_type", &Base64Source::media_type),
      rec::field("data", &Base64Source::data));
  friend bool operator==(const Base64Source&, const Base64Source&) = default;
};

struct UrlSource {
  std::string url;
  static constexpr auto kRecord =
      rec::describe<UrlSource>("struct variant ImageSource::Url", rec::field("url", &UrlSource::url));
  friend bool operator==(const UrlSource&, const UrlSource&) = default;
};

struct FileSource {
  std::string file_id;
  static constexpr auto kRecord =
      rec::describe<FileSource>("struct variant Source::File", rec::field("file_id", &FileSource::file_id));
  friend bool operator==(const FileSource&, const FileSource&) = default;
};

struct TextSource {
  std::string media_type;
  std::string data;
  static constexpr auto kRecord = rec::describe<TextSource>("struct variant DocumentSource::Text",
                                                            rec::field("media_type", &TextSource::media_type),
                                                            rec::field("data", &TextSource::data));
  friend bool operator==(const TextSource&, const TextSource&) = default;
};

struct ImageSource {
  std::variant<Base64Source, UrlSource, FileSource> value;
  static constexpr auto kTagged =
      rec::tagged("ImageSource", "type", std::array<std::string_view, 3>{"base64", "url", "file"});
  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

struct DocumentSource {
  std::variant<FileSource, TextSource> value;
  static constexpr auto kTagged =
      rec::tagged("DocumentSource", "type", std::array<std::string_view, 2>{"file", "text"});
  friend bool operator==(const DocumentSource&, const DocumentSource&) = default;
};

}  // namespace libdrov::messages_client
