// The address of an endpoint under a base URL that a user or a catalogue wrote: exactly one "/"
// between the base's path and the endpoint's, whatever slashes either brings. Pure; any thread;
// never throws.
#pragma once

#include <string>
#include <string_view>

namespace libdrov::base::url {

// `base` with `path` after its path: the "/"s that end the base's path and start `path` give
// way to a single one ("https://h/v1/" and "chat/completions" give "https://h/v1/chat/completions").
// A query or fragment of `base` is kept as written and goes last, after the query `path` may
// bring ("&" between the two). An empty `path` only drops the trailing "/"s of the base's path.
std::string join_url_path(std::string_view base, std::string_view path);

}  // namespace libdrov::base::url
