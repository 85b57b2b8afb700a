#include "base/html/parse.h"

#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/html/chars.h"
#include "base/html/nesting.h"
#include "base/html/tag_roles.h"
#include "base/unicode.h"

namespace libdrov::base::html {
namespace {

std::string_view attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
  return found != nullptr && found->value != nullptr ? std::string_view(found->value) : std::string_view();
}

// A link or image address as a browser reads the attribute: without the control characters
// and blanks at its ends, and without tabs and line breaks anywhere (markup wraps long ones).
std::string url_attribute(const GumboElement& element, const char* name) {
  std::string_view value = attribute(element, name);
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
  std::string out;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

const GumboElement* element_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ? &node->v.element : nullptr;
}

// The language a code block names in its class ("language-x", "lang-x", "highlight-source-x").
std::string language_in(const GumboElement& element) {
  constexpr std::string_view kPrefixes[] = {"language-", "lang-", "highlight-source-", "highlight-"};
  std::string_view classes = attribute(element, "class");
  while (!classes.empty()) {
    std::size_t at = 0;
    while (at < classes.size() && !is_html_space(classes[at])) ++at;
    const std::string_view token = classes.substr(0, at);
    for (std::string_view prefix : kPrefixes) {
      if (token.size() > prefix.size() && token.starts_with(prefix))
        return std::string(token.substr(prefix.size()));
    }
    classes.remove_prefix(at < classes.size() ? at + 1 : at);
  }
  return std::string(attribute(element, "data-lang"));
}

std::string code_language(const GumboNode* pre) {
  const GumboElement& element = pre->v.element;
  if (auto language = language_in(element); !language.empty()) return language;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) {
      if (auto language = language_in(child->v.element); !language.empty()) return language;
    }
  }
  // Highlighters wrap the block and name the language on a wrapper.
  const GumboNode* wrapper = pre->parent;
  for (int up = 0; up < 2 && wrapper != nullptr && wrapper->type == GUMBO_NODE_ELEMENT; ++up) {
    if (auto language = language_in(wrapper->v.element); !language.empty()) return language;
    wrapper = wrapper->parent;
  }
  return {};
}

// Whether an element stands apart from the text around it: blocks, list items and table cells.
bool stands_apart(const GumboElement& element) {
  switch (tag_role(element.tag)) {
    case TagRole::Block:
    case TagRole::Heading:
    case TagRole::List:
    case TagRole::ListItem:
    case TagRole::Pre:
    case TagRole::Quote:
    case TagRole::Rule:
    case TagRole::Table: return true;
    case TagRole::Transparent:
      return element.tag == GUMBO_TAG_TR || element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH;
    case TagRole::Drop:
    case TagRole::Emphasis:
    case TagRole::Strong:
    case TagRole::Strike:
    case TagRole::Code:
    case TagRole::Link:
    case TagRole::Image:
    case TagRole::Break: return false;
  }
  return false;
}

// What the text of a subtree is for. kAsWritten: the content of a code element, its own
// element shown whatever it is. kReadable: all that is kept of markup nested too deep, where
// the element itself may be one never shown, and where blocks and cells must stay words apart.
enum class TextOf : std::uint8_t { kAsWritten, kReadable };

// The text of a subtree, without recursion (it serves any depth); <br> is a line feed and
// dropped elements are skipped.
std::string subtree_text(const GumboNode* root, TextOf use = TextOf::kAsWritten) {
  std::string out;
  std::vector<const GumboNode*> pending{root};  // null: a blank after an element's content
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) {
      out += ' ';
      continue;
    }
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: out += node->v.text.text; break;
      case GUMBO_NODE_COMMENT: break;
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        if ((node != root || use == TextOf::kReadable) && node->type != GUMBO_NODE_DOCUMENT) {
          const TagRole role = tag_role(node->v.element.tag);
          if (role == TagRole::Drop) break;
          if (role == TagRole::Break) {
            out += '\n';
            break;
          }
          if (use == TextOf::kReadable && stands_apart(node->v.element)) {
            out += ' ';
            pending.push_back(nullptr);
          }
        }
        for (unsigned i = children.length; i > 0; --i)
          pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        break;
      }
    }
  }
  return out;
}

class Builder {
 public:
  explicit Builder(int depth, int block_depth = 0) : depth_(depth), block_depth_(block_depth) {
    frames_.push_back({});
  }

  Document take() {
    end_paragraph();
    return std::move(blocks_);
  }

  void walk_children(const GumboNode* node) {
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) walk(static_cast<const GumboNode*>(children.data[i]));
  }

  void walk(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: text(node->v.text.text); return;
      case GUMBO_NODE_COMMENT: return;
      case GUMBO_NODE_DOCUMENT: walk_children(node); return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: break;
    }
    if (depth_ >= kMaxDepth) {
      text(subtree_text(node, TextOf::kReadable));
      return;
    }
    ++depth_;
    element(node);
    --depth_;
  }

 private:
  struct Frame {
    SpanKind kind = SpanKind::Text;
    std::string target;
    std::vector<Span> spans;
  };

  void element(const GumboNode* node) {
    const GumboElement& el = node->v.element;
    TagRole role = tag_role(el.tag);
    if (block_depth_ >= kMaxBlockDepth &&
        (role == TagRole::List || role == TagRole::ListItem || role == TagRole::Quote)) {
      role = TagRole::Block;
    }
    switch (role) {
      case TagRole::Drop: return;
      case TagRole::Transparent: walk_children(node); return;
      case TagRole::Block:
        end_paragraph();
        walk_children(node);
        end_paragraph();
        return;
      case TagRole::Heading: {
        end_paragraph();
        heading_level_ = 1 + static_cast<int>(el.tag - GUMBO_TAG_H1);
        walk_children(node);
        end_paragraph();
        heading_level_ = 0;
        return;
      }
      case TagRole::List: list(node); return;
      case TagRole::ListItem: {
        // An item outside a list reads as a list of one.
        Block block{.kind = BlockKind::List};
        if (Document item = nested_block(node); !item.empty()) block.items.push_back(std::move(item));
        if (!block.items.empty()) add_block(std::move(block));
        return;
      }
      case TagRole::Pre: {
        Block block{.kind = BlockKind::CodeBlock};
        block.code = subtree_text(node);
        while (!block.code.empty() && is_html_space(block.code.back())) block.code.pop_back();
        block.language = code_language(node);
        if (!block.code.empty()) add_block(std::move(block));
        return;
      }
      case TagRole::Quote: {
        Block block{.kind = BlockKind::Quote, .children = nested_block(node)};
        if (!block.children.empty()) add_block(std::move(block));
        return;
      }
      case TagRole::Rule: add_block(Block{.kind = BlockKind::Rule}); return;
      case TagRole::Table: table(node); return;
      case TagRole::Emphasis: decorated(node, SpanKind::Emphasis, {}); return;
      case TagRole::Strong: decorated(node, SpanKind::Strong, {}); return;
      case TagRole::Strike: decorated(node, SpanKind::Strike, {}); return;
      case TagRole::Link: {
        std::string href = url_attribute(el, "href");
        if (href.empty() || has_scheme(href, "javascript:")) {
          walk_children(node);
        } else {
          decorated(node, SpanKind::Link, std::move(href));
        }
        return;
      }
      case TagRole::Code: inline_code(subtree_text(node)); return;
      case TagRole::Image: {
        Span image{.kind = SpanKind::Image,
                   .text = collapse(attribute(el, "alt")),
                   .target = url_attribute(el, "src")};
        if (!has_content(image)) return;
        put_pending_space();
        frames_.back().spans.push_back(std::move(image));
        line_start_ = false;
        after_space_ = false;
        return;
      }
      case TagRole::Break:
        frames_.back().spans.push_back(Span{.kind = SpanKind::Break});
        pending_space_ = false;
        after_space_ = false;
        line_start_ = true;
        return;
    }
  }

  // The blocks of an element built on their own (a table cell).
  Document nested(const GumboNode* node) const {
    Builder inner(depth_, block_depth_);
    inner.walk_children(node);
    return inner.take();
  }

  // The blocks of a list item or quote, one block level further in.
  Document nested_block(const GumboNode* node) const {
    Builder inner(depth_, block_depth_ + 1);
    inner.walk_children(node);
    return inner.take();
  }

  void list(const GumboNode* node) {
    const GumboElement& el = node->v.element;
    Block block{.kind = BlockKind::List, .ordered = el.tag == GUMBO_TAG_OL};
    if (const std::string_view start = attribute(el, "start"); block.ordered && !start.empty()) {
      std::uint64_t value = 0;
      bool digits = start.size() <= 9;
      for (char c : start) digits = digits && c >= '0' && c <= '9';
      if (digits) {
        for (char c : start) value = value * 10 + static_cast<std::uint64_t>(c - '0');
        block.start = value;
      }
    }
    // Text or elements directly inside the list (invalid but common) join the item before them.
    for (unsigned i = 0; i < el.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
      const GumboElement* child_el = element_of(child);
      if (child_el != nullptr && child_el->tag == GUMBO_TAG_LI) {
        // An empty item shows nothing, but in an ordered list it still takes a number.
        if (Document item = nested_block(child); !item.empty() || block.ordered)
          block.items.push_back(std::move(item));
        continue;
      }
      Builder loose(depth_, block_depth_ + 1);
      loose.walk(child);
      Document extra = loose.take();
      if (extra.empty()) continue;
      if (block.items.empty()) block.items.emplace_back();
      for (Block& b : extra) block.items.back().push_back(std::move(b));
    }
    if (std::ranges::any_of(block.items, [](const Document& item) { return !item.empty(); }))
      add_block(std::move(block));
  }

  void table(const GumboNode* node) {
    Block block{.kind = BlockKind::Table};
    auto add_row = [&](const GumboNode* tr, bool in_head) {
      TableRow row{.header = true};
      bool any_cell = false;
      const GumboVector& cells = tr->v.element.children;
      for (unsigned i = 0; i < cells.length; ++i) {
        const auto* cell = static_cast<const GumboNode*>(cells.data[i]);
        const GumboElement* cell_el = element_of(cell);
        if (cell_el == nullptr || (cell_el->tag != GUMBO_TAG_TD && cell_el->tag != GUMBO_TAG_TH)) continue;
        any_cell = true;
        row.header = row.header && cell_el->tag == GUMBO_TAG_TH;
        row.cells.push_back(flatten(nested(cell)));
      }
      if (!any_cell) return;
      row.header = row.header || in_head;
      block.rows.push_back(std::move(row));
    };
    const GumboVector& parts = node->v.element.children;
    for (unsigned i = 0; i < parts.length; ++i) {
      const auto* part = static_cast<const GumboNode*>(parts.data[i]);
      const GumboElement* part_el = element_of(part);
      if (part_el == nullptr) continue;
      switch (part_el->tag) {
        case GUMBO_TAG_CAPTION: walk(part); break;
        case GUMBO_TAG_TR: add_row(part, false); break;
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
          for (unsigned j = 0; j < part_el->children.length; ++j) {
            const auto* tr = static_cast<const GumboNode*>(part_el->children.data[j]);
            const GumboElement* tr_el = element_of(tr);
            if (tr_el != nullptr && tr_el->tag == GUMBO_TAG_TR) add_row(tr, part_el->tag == GUMBO_TAG_THEAD);
          }
          break;
        default: break;
      }
    }
    if (!block.rows.empty()) add_block(std::move(block));
  }

  // A cell's blocks as one line of spans: blocks apart by line breaks, table cells by blanks.
  static std::vector<Span> flatten(Document blocks) {
    std::vector<Span> out;
    auto separate = [&] {
      if (!out.empty() && out.back().kind != SpanKind::Break) out.push_back(Span{.kind = SpanKind::Break});
    };
    for (Block& block : blocks) {
      switch (block.kind) {
        case BlockKind::Paragraph:
        case BlockKind::Heading:
          separate();
          for (Span& span : block.spans) out.push_back(std::move(span));
          break;
        case BlockKind::List:
          for (auto& item : block.items) {
            separate();
            for (Span& span : flatten(std::move(item))) out.push_back(std::move(span));
          }
          break;
        case BlockKind::CodeBlock:
          separate();
          out.push_back(Span{.kind = SpanKind::Code, .text = collapse(block.code)});
          break;
        case BlockKind::Quote:
          separate();
          for (Span& span : flatten(std::move(block.children))) out.push_back(std::move(span));
          break;
        case BlockKind::Table:
          for (TableRow& row : block.rows) {
            separate();
            for (auto& cell : row.cells) {
              if (!out.empty() && out.back().kind != SpanKind::Break) out.push_back(Span{.text = " "});
              for (Span& span : cell) out.push_back(std::move(span));
            }
          }
          break;
        case BlockKind::Rule: separate(); break;
      }
    }
    while (!out.empty() && out.back().kind == SpanKind::Break) out.pop_back();
    return out;
  }

  static std::string collapse(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
      if (is_html_space(c)) {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      out += c;
    }
    return out;
  }

  void decorated(const GumboNode* node, SpanKind kind, std::string target) {
    // A blank before the element is the surrounding text's, not the decoration's.
    put_pending_space();
    frames_.push_back(Frame{kind, std::move(target), {}});
    walk_children(node);
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Span span{.kind = frame.kind, .target = std::move(frame.target), .children = std::move(frame.spans)};
    if (has_content(span)) frames_.back().spans.push_back(std::move(span));
  }

  void inline_code(std::string_view raw) {
    if (!raw.empty() && is_html_space(raw.front()) && !line_start_ && !after_space_) pending_space_ = true;
    std::string code = collapse(raw);
    if (!code.empty()) {
      put_pending_space();
      frames_.back().spans.push_back(Span{.kind = SpanKind::Code, .text = std::move(code)});
      line_start_ = false;
      after_space_ = false;
    }
    if (!raw.empty() && is_html_space(raw.back()) && !line_start_) pending_space_ = true;
  }

  void put_pending_space() {
    if (!pending_space_) return;
    pending_space_ = false;
    append_text(" ");
    after_space_ = true;
  }

  void append_text(std::string_view piece) {
    std::vector<Span>& spans = frames_.back().spans;
    if (spans.empty() || spans.back().kind != SpanKind::Text) spans.push_back(Span{});
    spans.back().text += piece;
  }

  void text(std::string_view raw) {
    std::size_t at = 0;
    while (at < raw.size()) {
      if (is_html_space(raw[at])) {
        if (!line_start_ && !after_space_) pending_space_ = true;
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < raw.size() && !is_html_space(raw[end])) ++end;
      put_pending_space();
      append_text(raw.substr(at, end - at));
      line_start_ = false;
      after_space_ = false;
      at = end;
    }
  }

  void add_block(Block block) {
    end_paragraph();
    blocks_.push_back(std::move(block));
  }

  // Closes the paragraph (or heading) being written. The inline elements still open go on after
  // it with the same decoration, as a browser shows a link that holds a block.
  void end_paragraph() {
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
      Span span{
          .kind = frames_[i].kind, .target = frames_[i].target, .children = std::move(frames_[i].spans)};
      frames_[i].spans.clear();
      if (has_content(span)) frames_[i - 1].spans.push_back(std::move(span));
    }
    std::vector<Span> spans = std::move(frames_[0].spans);
    frames_[0].spans.clear();
    pending_space_ = false;
    after_space_ = false;
    line_start_ = true;
    while (!spans.empty() && spans.back().kind == SpanKind::Break) spans.pop_back();
    trim_end(spans);
    bool visible = false;
    for (const Span& span : spans) visible = visible || has_content(span);
    if (!visible) return;
    Block block{.kind = heading_level_ > 0 ? BlockKind::Heading : BlockKind::Paragraph,
                .level = heading_level_,
                .spans = std::move(spans)};
    blocks_.push_back(std::move(block));
  }

  // Drops the blanks at the end of the last text, however deep in decorations it is.
  static void trim_end(std::vector<Span>& spans) {
    while (!spans.empty()) {
      Span& last = spans.back();
      if (last.kind == SpanKind::Text) {
        last.text.erase(last.text.find_last_not_of(' ') + 1);
        if (!last.text.empty()) return;
        spans.pop_back();
        continue;
      }
      if (last.kind == SpanKind::Emphasis || last.kind == SpanKind::Strong || last.kind == SpanKind::Strike ||
          last.kind == SpanKind::Link) {
        trim_end(last.children);
      }
      return;
    }
  }

  int depth_;
  int block_depth_;  // lists and quotes around the blocks built here
  Document blocks_;
  std::vector<Frame> frames_;   // [0] is the paragraph; above it the open inline decorations
  int heading_level_ = 0;       // while inside a heading
  bool pending_space_ = false;  // white space seen that shows only if more text follows
  bool line_start_ = true;      // nothing shown yet on this line: white space is dropped
  bool after_space_ = false;    // the last thing shown is a blank
};

// gumbo has no way to fail an allocation, and some markup makes it allocate far more than its
// length. Every block of a parse comes from here, on a list, so that a parse that goes past its
// budget can be abandoned: the allocator jumps back to `parse`, and the list frees what the
// parse held. Only gumbo's C frames lie between the two.
class GumboBudget {
 public:
  GumboBudget(std::size_t limit, std::chrono::steady_clock::time_point deadline)
      : limit_(limit), deadline_(deadline) {
    options_.allocator = &GumboBudget::allocate;
    options_.deallocator = &GumboBudget::deallocate;
    options_.userdata = this;
    options_.max_errors = 0;  // errors are of no use here; keeping them costs memory
  }
  GumboBudget(const GumboBudget&) = delete;
  GumboBudget& operator=(const GumboBudget&) = delete;
  ~GumboBudget() {
    if (output_ != nullptr) gumbo_destroy_output(&options_, output_);
    while (ring_.next != &ring_) release(ring_.next);
  }

  // The parse of `markup`, owned by the budget, or null when it went past the budget.
  const GumboOutput* parse(std::string_view markup) {
    if (setjmp(escape_) != 0) return nullptr;
    output_ = gumbo_parse_with_options(&options_, markup.data(), markup.size());
    return output_;
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    std::size_t size;
  };

  // What a block of `size` bytes costs: gumbo makes many small ones, so the header and the
  // allocator's own word are counted too.
  static constexpr std::size_t cost(std::size_t size) { return sizeof(Block) + size + sizeof(std::size_t); }

  static void* allocate(void* self, std::size_t size) {
    auto& budget = *static_cast<GumboBudget*>(self);
    if (size > budget.limit_ || cost(size) > budget.limit_ - budget.used_) std::longjmp(budget.escape_, 1);
    // The parser allocates for every element it reads, however slowly it reads them, so the
    // clock read here now and then finds a parse that has overrun its time.
    if (budget.allocations_++ % kClockEvery == 0 && std::chrono::steady_clock::now() >= budget.deadline_)
      std::longjmp(budget.escape_, 1);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) std::longjmp(budget.escape_, 1);
    block->size = size;
    block->prev = &budget.ring_;
    block->next = budget.ring_.next;
    budget.ring_.next->prev = block;
    budget.ring_.next = block;
    budget.used_ += cost(size);
    return block + 1;
  }

  static void deallocate(void* self, void* pointer) {
    if (pointer != nullptr) static_cast<GumboBudget*>(self)->release(static_cast<Block*>(pointer) - 1);
  }

  void release(Block* block) {
    block->prev->next = block->next;
    block->next->prev = block->prev;
    used_ -= cost(block->size);
    std::free(block);
  }

  static constexpr std::size_t kClockEvery = 256;

  GumboOptions options_ = kGumboDefaultOptions;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t allocations_ = 0;
  Block ring_{&ring_, &ring_, 0};  // the blocks held, in a ring through this one
  GumboOutput* output_ = nullptr;
  std::jmp_buf escape_;
};

}  // namespace

bool has_content(const Span& span) {
  switch (span.kind) {
    case SpanKind::Text:
      for (char c : span.text) {
        if (!is_html_space(c)) return true;
      }
      return false;
    case SpanKind::Code: return !span.text.empty();
    case SpanKind::Image: return !span.text.empty() || !span.target.empty();
    case SpanKind::Break: return false;
    case SpanKind::Emphasis:
    case SpanKind::Strong:
    case SpanKind::Strike:
    case SpanKind::Link:
      for (const Span& child : span.children) {
        if (has_content(child)) return true;
      }
      return false;
  }
  return false;
}

bool has_scheme(std::string_view address, std::string_view scheme) {
  return unicode::eq_ignore_ascii_case(address.substr(0, scheme.size()), scheme);
}

Document parse_html(std::string_view html) {
  return parse_html(html, std::max(kMinParseMemory, kParseMemoryPerByte * html.size()));
}

Document parse_html(std::string_view html, std::size_t memory_limit, std::chrono::milliseconds time_limit) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  // Deeper than kMaxDepth only text is kept anyway; the margin covers elements the count misses.
  const std::optional<std::string> flat = flatten_deep_nesting(html, 2 * kMaxDepth);
  const std::string_view markup = flat ? std::string_view(*flat) : html;
  const auto build = [](const GumboOutput& output) {
    Builder builder(0);
    builder.walk(output.document);
    return builder.take();
  };
  {
    GumboBudget budget(memory_limit, deadline);
    if (const GumboOutput* output = budget.parse(markup)) return build(*output);
  }
  // Markup too costly to build a tree of is read for its text alone, which holds no element and
  // so parses in time linear in its length.
  const std::string text = strip_markup(markup);
  GumboBudget budget(memory_limit, std::chrono::steady_clock::time_point::max());
  const GumboOutput* output = budget.parse(text);
  return output != nullptr ? build(*output) : Document{};
}

}  // namespace libdrov::base::html
