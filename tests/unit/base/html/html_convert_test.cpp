#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs/read_file.h"
#include "base/html/markdown.h"
#include "base/html/parse.h"
#include "base/html/plain_text.h"

namespace libdrov::base::html {
namespace {

std::string fixture(const std::string& name) {
  auto text = fs::read_file(std::string(DROVANE_FIXTURES_DIR) + "/html/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// Pages shaped like real ones (a generated documentation page, a rendered README, a page of
// tables) against their reviewed renderings: headings, links, lists, code blocks with their
// language and tables must all survive, and page chrome (scripts, styles, forms, icons) must not.
TEST(HtmlConvert, RealWorldPagesMatchTheirReviewedRenderings) {
  for (const char* page : {"doc_page", "readme", "table_page"}) {
    const std::string html = fixture(std::string(page) + ".html");
    EXPECT_EQ(html_to_markdown(html) + "\n", fixture(std::string(page) + ".md")) << page;
    EXPECT_EQ(html_to_text(html, 100) + "\n", fixture(std::string(page) + ".txt")) << page;
  }
}

struct Case {
  const char* name;
  std::string html;
  std::string markdown;
  std::string text;  // at width 40
};

TEST(HtmlConvert, Rules) {
  const std::vector<Case> cases = {
      {"white space collapses as a browser shows it", "<p>  a \n\t b  <em> c </em>d</p>", "a b *c* d",
       "a b c d"},
      {"decorations of one kind side by side are written as one",
       "<p><em>a</em><i>b</i> <b>c</b><strong>d</strong> <s>e</s><del>f</del></p>", "*ab* **cd** ~~ef~~",
       "ab cd ef"},
      {"a line break at the edge of a decoration stays outside its marks",
       "<p><em>a<br></em>b</p><p>c<b><br>d</b></p>", "*a*  \nb\n\nc  \n**d**", "a\nb\n\nc\nd"},
      {"a decoration inside one of its own kind adds no marks",
       "<p><em><em>a</em></em> <em>b<em>c</em></em> <s><s>d</s></s> "
       "<b>e <i><a href='/f'><b>f</b></a></i></b></p>",
       "*a* *bc* ~~d~~ **e *[f](/f)***", "a bc d e f[1]\n\n[1]: /f"},
      {"blank before a link stays outside it", "<p>see <a href='/x'> here</a>.</p>", "see [here](/x).",
       "see here[1].\n\n[1]: /x"},
      {"a link showing its own target gets no note", "<a href='https://a.example/'>https://a.example/</a>",
       "[https://a.example/](https://a.example/)", "https://a.example/"},
      {"one target, one note", "<a href='/x'>a</a> <a href='/x'>b</a>", "[a](/x) [b](/x)",
       "a[1] b[1]\n\n[1]: /x"},
      {"script, style and hidden chrome are dropped",
       "<script>alert(1)</script><style>p{}</style><p>kept</p><button>Copy</button><svg><text>x</text></svg>",
       "kept", "kept"},
      {"markup characters in text are escaped", "<p>a*b [c] `d` snake_case _x_ &lt;tag&gt;</p>",
       "a\\*b \\[c\\] \\`d\\` snake_case \\_x\\_ &lt;tag>", "a*b [c] `d` snake_case _x_ <tag>"},
      {"a paragraph that reads like a heading or item is escaped", "<p># not</p><p>1. not</p><p>- not</p>",
       "\\# not\n\n1\\. not\n\n\\- not", "# not\n\n1. not\n\n- not"},
      {"inline code keeps backticks with a longer fence", "<code>a`b</code> <code>`x`</code>",
       "``a`b`` `` `x` ``", "a`b `x`"},
      {"code block fence outgrows the code's backticks",
       "<pre><code class='language-md'>```\nx\n```\n</code></pre>", "````md\n```\nx\n```\n````",
       "    ```\n    x\n    ```"},
      {"a language that would keep the fence from opening is left out",
       "<pre class='language-x`'>&lt;img&gt;</pre><pre data-lang='a\nb'>c</pre>"
       "<pre data-lang='c++ x'>d</pre>",
       "```\n<img>\n```\n\n```\nc\n```\n\n```c++ x\nd\n```", "    <img>\n\n    c\n\n    d"},
      {"line breaks", "<p>a<br>b<br><br></p>", "a  \nb", "a\nb"},
      {"ordered list with a start and nested bullets",
       "<ol start='7'><li>a<ul><li>b</li></ul></li><li>c</li></ol>", "7. a\n   - b\n8. c",
       "7. a\n   * b\n8. c"},
      {"an empty item of an ordered list still takes its number",
       "<ol start='3'><li></li><li>x</li><li> </li></ol><ol><li></li></ol><ul><li></li><li>y</li></ul>",
       "4. x\n\n- y", "4. x\n\n* y"},
      {"quote holds blocks", "<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b", "> a\n>\n> b"},
      {"table without head gets an empty one; pipes escaped",
       "<table><tr><td>a|b</td><td><code>c|d</code></td></tr></table>",
       "|  |  |\n| --- | --- |\n| a\\|b | `c\\|d` |", "a|b | c|d"},
      {"a pipe in an address in a cell is escaped too",
       "<table><tr><td><a href='/a|b'>x</a></td><td><img src='i|j.png' alt='I'></td></tr></table>",
       "|  |  |\n| --- | --- |\n| [x](/a\\|b) | ![I](i\\|j.png) |", "x[1] | I\n\n[1]: /a|b"},
      {"ragged rows are padded", "<table><tr><th>h1</th><th>h2</th></tr><tr><td>x</td></tr></table>",
       "| h1 | h2 |\n| --- | --- |\n| x |  |", "h1 | h2\n---+---\nx  |"},
      {"text wraps at the width, a long word keeps its own line",
       "<p>one two three four five six seven eight nine ten " + std::string(45, 'w') + " end</p>",
       "one two three four five six seven eight nine ten " + std::string(45, 'w') + " end",
       "one two three four five six seven eight\nnine ten\n" + std::string(45, 'w') + "\nend"},
      {"images: alt text, data URLs never shown",
       "<img src='a.png' alt='A'> <img src='data:image/png;base64,AAAA' alt='B'>", "![A](a.png) B", "A B"},
      {"a link around blocks goes on around each", "<a href='/c'><div>one</div><div>two</div></a>",
       "[one](/c)\n\n[two](/c)", "one[1]\n\ntwo[1]\n\n[1]: /c"},
      {"javascript links are plain text", "<a href='javascript:void(0)'>menu</a>", "menu", "menu"},
      {"a scheme is read in any case, as a browser reads it",
       "<a href='JavaScript:void(0)'>menu</a> <a href='JAVASCRIPT:x'>m</a> "
       "<img src='DATA:image/png;base64,AAAA' alt='B'>",
       "menu m B", "menu m B"},
      {"an address with a backslash or angle brackets stays one address, never markup",
       "<a href='/a\\'>x</a> y <a href='&lt;script&gt;c'>z</a> <img src='i\\&lt;.png' alt='I'>",
       "[x](/a\\\\) y [z](\\<script\\>c) ![I](i\\\\\\<.png)", "x[1] y z[2] I\n\n[1]: /a\\\n[2]: <script>c"},
      {"a \"!\" just before a link leaves it a link, not an image",
       "<p>Wow!<a href='/t.png'>x</a> <b>!</b><a href='/y'>y</a></p>", "Wow\\![x](/t.png) **!**[y](/y)",
       "Wow!x[1] !y[2]\n\n[1]: /t.png\n[2]: /y"},
      {"addresses lose the blanks at their ends and the line breaks a browser ignores",
       "<a href=' /a\n/b\t'>x</a> <img src='\ni.png ' alt='I'> <a href=' javascript:void(0)'>m</a>",
       "[x](/a/b) ![I](i.png) m", "x[1] I m\n\n[1]: /a/b"},
      {"headings of every level", "<h1>a</h1><h6>b <br>c</h6>", "# a\n\n###### b c", "# a\n\n###### b c"},
      {"a heading's last #s after a blank stay text, not closing marks",
       "<h2>Issue #</h2><h3>#</h3><h1>C# and F#</h1>", "## Issue \\#\n\n### \\#\n\n# C# and F#",
       "## Issue #\n\n### #\n\n# C# and F#"},
      {"text that reads as a character reference is escaped",
       "<p>&amp;lt;b&amp;gt; &amp;#60; &amp;copy; AT&amp;T &amp; Q&amp;A</p>",
       "\\&lt;b\\&gt; \\&#60; \\&copy; AT&T & Q&A", "&lt;b&gt; &#60; &copy; AT&T & Q&A"},
      {"a line of tildes opens no code fence", "<p>~~~</p><p>after</p><p>a<br>~~~~ b</p>",
       "\\~\\~\\~\n\nafter\n\na  \n\\~\\~\\~\\~ b", "~~~\n\nafter\n\na\n~~~~ b"},
      {"empty elements leave nothing", "<p> </p><em></em><a href='/x'></a><ul><li></li></ul>", "", ""},
      {"not HTML at all", "plain words", "plain words", "plain words"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.name;
    EXPECT_EQ(html_to_text(c.html, 40), c.text) << c.name;
  }
}

// Tildes in the page's text that GitHub-flavoured Markdown would read as strikethrough, each
// behind a backslash; code, code blocks and addresses keep theirs as they are.
TEST(HtmlConvert, TildesInTextStayText) {
  struct Row {
    const char* name;
    std::string html;
    std::string markdown;
  };
  const Row rows[] = {
      {"a pair of double tildes", "<p>~~a~~</p>", "\\~\\~a\\~\\~"},
      {"a pair of single tildes", "<p>~a~ and ~b c~</p>", "\\~a\\~ and \\~b c\\~"},
      {"tildes inside words", "<p>x~y~z</p>", "x\\~y\\~z"},
      {"a home path and an approximation", "<p>see ~/a and ~5 s</p>", "see \\~/a and \\~5 s"},
      {"inside a strikethrough", "<p><del>~a~</del></p>", "~~\\~a\\~~~"},
      {"a heading, an image text and a cell",
       "<h2>~h~</h2><img src='i.png' alt='~i~'><table><tr><td>~c~</td></tr></table>",
       "## \\~h\\~\n\n![\\~i\\~](i.png)\n\n|  |\n| --- |\n| \\~c\\~ |"},
      {"code and addresses as they are",
       "<p><code>~~a~~</code> <a href='/~u/~~x'>~u</a></p><pre>~~~\n~b~</pre>",
       "`~~a~~` [\\~u](/~u/~~x)\n\n```\n~~~\n~b~\n```"},
  };
  for (const Row& row : rows) EXPECT_EQ(html_to_markdown(row.html), row.markdown) << row.name;
}

TEST(HtmlConvert, HostileInputGivesTextWithoutExhaustingTheStack) {
  // Far deeper than the walker recurses: the inner text is still there.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<span>";
  deep += "bottom";
  const std::string md = html_to_markdown(deep);
  EXPECT_EQ(md, "bottom");
  std::string nested_lists;
  for (int i = 0; i < 600; ++i) nested_lists += "<ul><li>x";
  EXPECT_NE(html_to_text(nested_lists, 100).find('x'), std::string::npos);
  // Bytes that are not UTF-8 and stray markup parse to something, never a crash.
  EXPECT_FALSE(html_to_markdown("<p>\xFF\xFE<b>\x80</p></b></table></td>").empty());
  // Past the depth where only text is kept, blocks, cells and items stay words apart, and what
  // is never shown stays hidden, the element at the bound itself included.
  for (int divs : {254, 300, 600}) {
    std::string html;
    for (int i = 0; i < divs; ++i) html += "<div>";
    html +=
        "<script>hidden()</script><p>one</p><p>two</p><table><tr><td>x</td><td>y</td></tr></table>"
        "<ul><li>first<li>second</ul>three<br>four<div>five</div><div>six</div>";
    EXPECT_EQ(html_to_markdown(html), "one two x y first second three four five six") << divs;
    EXPECT_EQ(html_to_text(html, 100), "one two x y first second three four five six") << divs;
  }
  EXPECT_EQ(html_to_text("<a href='" + std::string(100000, 'h') + "'>l</a>", 100),
            "l[1]\n\n[1]: " + std::string(100000, 'h'));
}

// One head row of thousands of cells over thousands of one-cell rows: filling every row up to
// the head's width would write millions of empty cells, so the rows keep their own cells.
TEST(HtmlConvert, AStrayWideRowDoesNotMultiplyTheOutput) {
  constexpr int kCells = 3000;
  std::string html = "<table><tr>";
  for (int i = 0; i < kCells; ++i) html += "<th>h</th>";
  for (int i = 0; i < kCells; ++i) html += "<tr><td>x</td>";
  html += "</table>";
  const std::string md = html_to_markdown(html);
  const std::string text = html_to_text(html, 100);
  EXPECT_LT(md.size(), 4 * html.size());
  EXPECT_LT(text.size(), 4 * html.size());
  // The head and its rule still name every column; the body rows follow with their own cell.
  std::string head = "|";
  std::string rule = "|";
  for (int i = 0; i < kCells; ++i) {
    head += " h |";
    rule += " --- |";
  }
  EXPECT_EQ(md.substr(0, head.size() + 1 + rule.size() + 7), head + "\n" + rule + "\n| x |\n");
  EXPECT_TRUE(text.ends_with("\nx\nx")) << text.substr(text.size() - 20);
}

// Every level of a list or quote indents every line inside it: a hundred levels around
// thousands of lines gave a text a hundred times the page, built in time that grew with the
// square of the depth. Levels past kMaxBlockDepth are laid out at that depth, their text kept.
TEST(HtmlConvert, DeepListsAndQuotesIndentNoFurtherThanTheBlockDepthBound) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const auto last_line = [](const std::string& all) { return all.substr(all.rfind('\n') + 1); };
  struct Nesting {
    const char* name;
    std::string open;
    std::string indent;  // of one level, in both renderings
  };
  const Nesting rows[] = {
      {"quotes", "<blockquote>", "> "},
      {"lists", "<ul><li>", "  "},
  };
  for (const Nesting& row : rows) {
    const std::string html = repeat(row.open, 120) + repeat("<p>line</p>", 2000);
    const std::string md = html_to_markdown(html);
    const std::string text = html_to_text(html, 100);
    EXPECT_LT(md.size(), 12 * html.size()) << row.name;
    EXPECT_LT(text.size(), 12 * html.size()) << row.name;
    EXPECT_EQ(last_line(md), repeat(row.indent, kMaxBlockDepth) + "line") << row.name;
    EXPECT_EQ(last_line(text), repeat(row.indent, kMaxBlockDepth) + "line") << row.name;
  }
}

}  // namespace
}  // namespace libdrov::base::html
