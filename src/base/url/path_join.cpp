#include "base/url/path_join.h"

namespace libdrov::base::url {

std::string join_url_path(std::string_view base, std::string_view path) {
  // The query and fragment are not part of the path: a "/" in them is data, and what is
  // appended must go before them to be part of the path the server sees.
  const std::size_t tail_at = base.find_first_of("?#");
  std::string_view head = base.substr(0, tail_at);
  const std::string_view tail = tail_at == std::string_view::npos ? std::string_view() : base.substr(tail_at);
  while (head.ends_with('/')) head.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);

  std::string out(head);
  if (!path.empty()) {
    out += '/';
    out += path;
  }
  if (tail.starts_with('?') && path.find('?') != std::string_view::npos) {
    const std::string_view rest = tail.substr(1);
    if (!rest.empty() && !rest.starts_with('#')) out += '&';
    out += rest;
  } else {
    out += tail;
  }
  return out;
}

}  // namespace libdrov::base::url
