// The glob matcher: the input up to its first NUL is the pattern, the rest (split at NULs) are
// paths. Compiling never fails other than with a value, and a pattern without wildcards or
// escapes matches itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/glob/glob.h"
#include "fuzz_input.h"

using namespace libdrov;
using base::glob::Glob;
using base::glob::PathGlob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const std::size_t end = text.find('\0');
  const std::string_view pattern = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  auto glob = Glob::compile(pattern);
  auto path_glob = PathGlob::compile(pattern);
  if (glob && pattern.find_first_of("*?[]{}\\") == std::string_view::npos)
    fuzz::require(glob->matches(pattern), "a plain pattern matches itself");
  while (true) {
    const std::size_t cut = text.find('\0');
    const std::string_view path = text.substr(0, cut);
    if (glob) (void)glob->matches(path);
    if (path_glob) {
      (void)path_glob->matches(path, false);
      (void)path_glob->keeps_file(path);
      (void)path_glob->enters_dir(path);
    }
    if (cut == std::string_view::npos) break;
    text = text.substr(cut + 1);
  }
  return 0;
}
