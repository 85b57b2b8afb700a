/*
 * Checks the limits that keep deep or costly HTML from overwhelming the parser without losing the
 * page's words. flatten_deep_nesting drops the tags beyond a depth and returns the new HTML, or
 * nothing when no change is needed. strip_markup goes further and leaves text that is itself
 * parsed as HTML again. parse_html falls back to that text when a tree would take too much memory
 * or time, which the tests detect by comparing renderings. The last tests run ordinary pages and a
 * 20000-level page through these steps.
 */
#include "base/html/nesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/fs/read_file.h"
#include "base/html/markdown.h"
#include "base/html/parse.h"

namespace libdrov::base::html {
namespace {

TEST(HtmlNesting, TagsBeyondTheBoundGoWithTheirEndTagsAndTheTextStays) {
  struct Case {
    const char* name;
    std::size_t max_depth;
    std::string html;
    std::optional<std::string> flat;  // none: left as it is
  };
  // In the second row the third div is one too deep: its start and end tags each become a blank,
  // giving " a b" inside the two that stay. A dropped inline tag leaves nothing, unless the text
  // on both sides would join into markup: "<" before "!--", or "&am" before "p;", gets an empty
  // comment between. Formatting elements have a bound of their own, four open at once whatever
  // max_depth says, and those left open count on across paragraphs, since an HTML parser reopens
  // them in each new one.
  const Case cases[] = {
      {"within the bound", 2, "<div><div>a</div></div><div>b</div>", std::nullopt},
      {"one level too deep", 2, "<div><div><div class=x>a</div>b</div></div>", "<div><div> a b</div></div>"},
      {"elements that do not nest are not counted", 1,
       "<div><p><p><li><li><a href=#>x<a>y<br><img src=i><table><tr><td>z<td>w</table><h2><h2>t",
       std::nullopt},
      {"an end tag closes the elements opened after its own", 2, "<div><span><b>x</div><i>y</i>",
       "<div><span>x</div><i>y</i>"},
      {"an end tag that matches nothing closes nothing", 2, "<div></span><div></span><div>x</div>",
       "<div></span><div></span> x "},
      {"comments, raw text and quoted values hold no tags", 1,
       "<div><!-- <div><div> --><script><div><div></script><div a=\"<div>\" b = '>'>x</div></div>",
       "<div><!-- <div><div> --><script><div><div></script> x </div>"},
      {"a script's text runs on past an end tag inside a commented-out script", 1,
       "<div><script><!--<script></script></div></script><div>x",
       "<div><script><!--<script></script></div></script> x"},
      {"a commented-out script ends at its comment's end", 1, "<div><script><!--<script>--></script><div>x",
       "<div><script><!--<script>--></script> x"},
      {"a comment in a script still ends at the script's end tag", 1, "<div><script><!--</script><div>x",
       "<div><script><!--</script> x"},
      {"names in any case", 2, "<DIV><Div><div>x</DIV><SCRIPT><b><b></Script >y",
       "<DIV><Div> x <SCRIPT><b><b></Script >y"},
      {"a tag cut by the end is no tag", 2, "<div><div><div", std::nullopt},
      {"a comment left open hides the rest", 1, "<div><!-- <div><div>", std::nullopt},
      {"plaintext holds the rest", 1, "<div><plaintext><div><div>", std::nullopt},
      {"text on either side of an inline tag left out stays apart", 1,
       "<span>a<<span>!--b<span>&am<span>p;<span>c", "<span>a<<!---->!--b&am<!---->p;c"},
      {"text on either side of a block tag left out stays apart", 1, "<div>a<<div>!--b<div>&am<div>p;<div>c",
       "<div>a< !--b &am p; c"},
      {"formatting elements beyond their bound", 100, "<b><i><u><s><em>x</em><b>y</b></s></u></i></b><tt>z",
       "<b><i><u><s>xy</s></u></i></b><tt>z"},
      {"formatting elements left open in blocks", 100, "<p><b id=1>a<p><b id=2>b<p><b id=3><p><i><p><u>c<p>d",
       "<p><b id=1>a<p><b id=2>b<p><b id=3><p><i><p>c<p>d"},
      {"bogus comments and stray brackets", 1, "<div><!doctype x><?php <div> ?></ x><div></>a < b <3",
       "<div><!doctype x><?php <div> ?></ x> </>a < b <3"},
  };
  for (const Case& c : cases) EXPECT_EQ(flatten_deep_nesting(c.html, c.max_depth), c.flat) << c.name;
}

TEST(HtmlNesting, StrippedMarkupKeepsItsTextAlone) {
  // The output is parsed as HTML later, so character references stay encoded and the empty
  // comments must stay in. In the second row the script, the comment and the unfinished "<x"
  // vanish, while "&am" and "p;" are kept from becoming "&". After plaintext everything is text,
  // so "<i>" survives there.
  const std::pair<std::string, std::string> cases[] = {
      {"no markup & all", "no markup & all"},
      {"a<b>b</b><!-- c --><script>d</script>e<<i>f&am<u>p;<x", "abe<<!---->f&am<!---->p;"},
      {"<p title='>'>q</p><style>p{}</style><!doctype html><?x?></ y>r<plaintext><i>s", " q r<i>s"},
      // Blocks, rows, cells and breaks keep the words on either side apart; inline tags do not.
      {"<table><tr><td>1<td>2</table><P>a</P><h2>b<br>c</h2>d<b>e</b><span>f</span>", "   1 2  a  b c def"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(strip_markup(html), text) << html;
}

TEST(HtmlNesting, MarkupTooCostlyForATreeIsReadForItsText) {
  auto page = fs::read_file(std::string(DROVANE_FIXTURES_DIR) + "/html/doc_page.html");
  ASSERT_TRUE(page.has_value());
  const std::string full = render_markdown(parse_html(*page));
  const std::string text = render_markdown(parse_html(strip_markup(*page)));
  // If both renderings were equal, the comparisons below could not tell a full parse from the
  // fallback.
  ASSERT_NE(full, text);
  // The fixture's tree takes about 70 KB, its text alone far less.
  EXPECT_EQ(render_markdown(parse_html(*page, 200'000)), full);
  // This budget is too small for the tree but enough for the stripped text. With a budget of 0
  // even the text does not fit, and the result is empty.
  EXPECT_EQ(render_markdown(parse_html(*page, 20'000)), text);
  EXPECT_EQ(render_markdown(parse_html(*page, 0)), "");
}

// Markup whose elements the nesting bound misjudges (end tags the parser ignores in a select,
// say) can still nest deep enough to take the parser minutes: past its time a parse is given
// up like one past its memory, and the page read for its text alone.
TEST(HtmlNesting, MarkupTooSlowForATreeIsReadForItsText) {
  auto page = fs::read_file(std::string(DROVANE_FIXTURES_DIR) + "/html/doc_page.html");
  ASSERT_TRUE(page.has_value());
  const std::string text = render_markdown(parse_html(strip_markup(*page)));
  // With no time at all the first parse is given up, yet the text must still come out, so the
  // fallback cannot hang on the same spent limit. The next call keeps the memory budget and
  // changes only the time, which shows that time alone caused the fallback.
  EXPECT_EQ(render_markdown(parse_html(*page, kMinParseMemory, std::chrono::milliseconds(0))), text);
  EXPECT_NE(render_markdown(parse_html(*page, kMinParseMemory, kParseTimeLimit)), text);
}

TEST(HtmlNesting, OrdinaryPagesAreParsedAsTheyStand) {
  for (const char* page : {"doc_page", "readme", "table_page"}) {
    auto html = fs::read_file(std::string(DROVANE_FIXTURES_DIR) + "/html/" + page + ".html");
    ASSERT_TRUE(html.has_value()) << page;
    // No value means that not one tag was dropped, so these pages stay within both the depth given
    // here and the bound on formatting elements.
    EXPECT_EQ(flatten_deep_nesting(*html, 2 * kMaxDepth), std::nullopt) << page;
  }
}

TEST(HtmlNesting, EveryLevelOfAHostilelyDeepPageKeepsItsText) {
  std::string deep;
  std::string words;
  for (int i = 0; i < 20000; ++i) {
    const std::string word = "w" + std::to_string(i);
    // No element is ever closed, so each word lies one level deeper than the last. The mix covers
    // font, a formatting element, and span, which is not one, with and without an attribute.
    // Numbered words make a lost, repeated or misplaced one show up.
    deep += (i % 3 == 0 ? "<span>" : i % 3 == 1 ? "<font>" : "<span class=\"s\">") + word + " ";
    words += word + " ";
  }
  // The rendering ends without a blank, so the one after the last word is taken off.
  words.pop_back();
  EXPECT_EQ(html_to_markdown(deep), words);
}

}  // namespace
}  // namespace libdrov::base::html
