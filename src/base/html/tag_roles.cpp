/*
 * Answers what role an HTML element plays when a page is rendered as text. The roles are written
 * as a short list of pairs, which is spread at compile time into an array with one slot per gumbo
 * tag, so a lookup is a bounds check and one array read. Tags without a pair come out as
 * Transparent. Nothing here changes at run time, so lookups need no locking and no set-up call.
 */
#include "base/html/tag_roles.h"

#include <array>
#include <utility>

namespace libdrov::base::html {
namespace {

// The order of the pairs carries no meaning, but a tag listed twice would silently take its last
// role, since each pair overwrites the slot. Rows and cells of tables have no pair: GUMBO_TAG_TD
// gives Transparent.
constexpr std::pair<GumboTag, TagRole> kRoles[] = {
    // Content a reader of the page never sees as text.
    {GUMBO_TAG_HEAD, TagRole::Drop},
    {GUMBO_TAG_SCRIPT, TagRole::Drop},
    {GUMBO_TAG_STYLE, TagRole::Drop},
    {GUMBO_TAG_NOSCRIPT, TagRole::Drop},
    {GUMBO_TAG_TEMPLATE, TagRole::Drop},
    {GUMBO_TAG_SVG, TagRole::Drop},
    {GUMBO_TAG_MATH, TagRole::Drop},
    {GUMBO_TAG_IFRAME, TagRole::Drop},
    {GUMBO_TAG_OBJECT, TagRole::Drop},
    {GUMBO_TAG_EMBED, TagRole::Drop},
    {GUMBO_TAG_CANVAS, TagRole::Drop},
    {GUMBO_TAG_AUDIO, TagRole::Drop},
    {GUMBO_TAG_VIDEO, TagRole::Drop},
    {GUMBO_TAG_INPUT, TagRole::Drop},
    {GUMBO_TAG_SELECT, TagRole::Drop},
    {GUMBO_TAG_TEXTAREA, TagRole::Drop},
    {GUMBO_TAG_BUTTON, TagRole::Drop},
    {GUMBO_TAG_DATALIST, TagRole::Drop},
    {GUMBO_TAG_MAP, TagRole::Drop},
    // Containers that start and end paragraphs.
    {GUMBO_TAG_HTML, TagRole::Block},
    {GUMBO_TAG_BODY, TagRole::Block},
    {GUMBO_TAG_DIV, TagRole::Block},
    {GUMBO_TAG_P, TagRole::Block},
    {GUMBO_TAG_SECTION, TagRole::Block},
    {GUMBO_TAG_ARTICLE, TagRole::Block},
    {GUMBO_TAG_MAIN, TagRole::Block},
    {GUMBO_TAG_HEADER, TagRole::Block},
    {GUMBO_TAG_FOOTER, TagRole::Block},
    {GUMBO_TAG_NAV, TagRole::Block},
    {GUMBO_TAG_ASIDE, TagRole::Block},
    {GUMBO_TAG_ADDRESS, TagRole::Block},
    {GUMBO_TAG_FIGURE, TagRole::Block},
    {GUMBO_TAG_FIGCAPTION, TagRole::Block},
    {GUMBO_TAG_DETAILS, TagRole::Block},
    {GUMBO_TAG_SUMMARY, TagRole::Block},
    {GUMBO_TAG_FIELDSET, TagRole::Block},
    {GUMBO_TAG_LEGEND, TagRole::Block},
    {GUMBO_TAG_FORM, TagRole::Block},
    {GUMBO_TAG_CENTER, TagRole::Block},
    {GUMBO_TAG_HGROUP, TagRole::Block},
    {GUMBO_TAG_DL, TagRole::Block},
    {GUMBO_TAG_DT, TagRole::Block},
    {GUMBO_TAG_DD, TagRole::Block},
    {GUMBO_TAG_CAPTION, TagRole::Block},
    {GUMBO_TAG_H1, TagRole::Heading},
    {GUMBO_TAG_H2, TagRole::Heading},
    {GUMBO_TAG_H3, TagRole::Heading},
    {GUMBO_TAG_H4, TagRole::Heading},
    {GUMBO_TAG_H5, TagRole::Heading},
    {GUMBO_TAG_H6, TagRole::Heading},
    {GUMBO_TAG_UL, TagRole::List},
    {GUMBO_TAG_OL, TagRole::List},
    {GUMBO_TAG_MENU, TagRole::List},
    {GUMBO_TAG_DIR, TagRole::List},
    {GUMBO_TAG_LI, TagRole::ListItem},
    {GUMBO_TAG_PRE, TagRole::Pre},
    {GUMBO_TAG_LISTING, TagRole::Pre},
    {GUMBO_TAG_XMP, TagRole::Pre},
    {GUMBO_TAG_PLAINTEXT, TagRole::Pre},
    {GUMBO_TAG_BLOCKQUOTE, TagRole::Quote},
    {GUMBO_TAG_HR, TagRole::Rule},
    {GUMBO_TAG_TABLE, TagRole::Table},
    // Inline decorations.
    {GUMBO_TAG_EM, TagRole::Emphasis},
    {GUMBO_TAG_I, TagRole::Emphasis},
    {GUMBO_TAG_CITE, TagRole::Emphasis},
    {GUMBO_TAG_DFN, TagRole::Emphasis},
    {GUMBO_TAG_VAR, TagRole::Emphasis},
    {GUMBO_TAG_STRONG, TagRole::Strong},
    {GUMBO_TAG_B, TagRole::Strong},
    {GUMBO_TAG_S, TagRole::Strike},
    {GUMBO_TAG_DEL, TagRole::Strike},
    {GUMBO_TAG_STRIKE, TagRole::Strike},
    {GUMBO_TAG_CODE, TagRole::Code},
    {GUMBO_TAG_KBD, TagRole::Code},
    {GUMBO_TAG_SAMP, TagRole::Code},
    {GUMBO_TAG_TT, TagRole::Code},
    {GUMBO_TAG_A, TagRole::Link},
    {GUMBO_TAG_IMG, TagRole::Image},
    {GUMBO_TAG_BR, TagRole::Break},
};

// The size is the highest enumerator plus one, so GUMBO_TAG_LAST itself has a slot too. The fill
// names the default outright, which keeps unlisted tags Transparent even if the enumerators of
// TagRole are reordered. Being constexpr, a pair whose tag lay outside the array would stop the
// build.
constexpr auto kTable = [] {
  std::array<TagRole, GUMBO_TAG_LAST + 1> table{};
  table.fill(TagRole::Transparent);
  for (const auto& [tag, role] : kRoles) table[tag] = role;
  return table;
}();

}  // namespace

// The cast turns a negative value into a huge index, so the single comparison covers both ends of
// the range.
TagRole tag_role(GumboTag tag) {
  const auto index = static_cast<std::size_t>(tag);
  return index < kTable.size() ? kTable[index] : TagRole::Transparent;
}

}  // namespace libdrov::base::html
