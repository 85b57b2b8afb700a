// What each HTML element means to the renderers: dropped with its content, a block that ends the
// paragraph around it, one of the structures of document.h, an inline decoration, or a
// transparent wrapper. One table over gumbo's tags; pure.
#pragma once

#include <gumbo.h>

#include <cstdint>

namespace libdrov::base::html {

enum class TagRole : std::uint8_t {
  Transparent,  // its content belongs to the surrounding text (span, abbr, unknown tags)
  Drop,         // neither it nor its content is shown (script, style, forms' controls, media)
  Block,        // a container whose start and end close the current paragraph
  Heading,
  List,
  ListItem,
  Pre,
  Quote,
  Rule,
  Table,
  Emphasis,
  Strong,
  Strike,
  Code,
  Link,
  Image,
  Break,
};

TagRole tag_role(GumboTag tag);

}  // namespace libdrov::base::html
