#include "base/html/nesting.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/html/chars.h"
#include "base/unicode.h"

namespace libdrov::base::html {
namespace {

// Longer than the longest named character reference, so a shorter run after '&' may be one.
constexpr std::size_t kLongestReference = 40;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Void elements; those the parser closes when another of their kind (or a sibling block)
// starts, so that they do not nest when left open; tables, their rows and cells; forms and the
// document's own elements.
constexpr std::array<std::string_view, 53> kNotCounted = {
    "a",     "area",     "base",   "basefont", "bgsound", "body", "br",     "button",   "caption",
    "col",   "colgroup", "dd",     "dt",       "embed",   "form", "frame",  "frameset", "h1",
    "h2",    "h3",       "h4",     "h5",       "h6",      "head", "hr",     "html",     "image",
    "img",   "input",    "keygen", "li",       "link",    "meta", "nobr",   "optgroup", "option",
    "p",     "param",    "rb",     "rp",       "rt",      "rtc",  "select", "source",   "table",
    "tbody", "td",       "tfoot",  "th",       "thead",   "tr",   "track",  "wbr"};
// Not counted either: read as raw text up to their end tag. plaintext, too long to pack, holds
// the rest of the markup.
constexpr std::array<std::string_view, 8> kRawText = {"iframe", "noembed",  "noframes", "script",
                                                      "style",  "textarea", "title",    "xmp"};

// The formatting elements the parser keeps in its list of active ones and opens again, every
// one of them, in each block that follows the one that closed them (a and nobr are not counted).
constexpr std::array<std::string_view, 12> kFormatting = {"b", "big",   "code",   "em",     "font", "i",
                                                          "s", "small", "strike", "strong", "tt",   "u"};

// Elements a browser lays out apart from the text around them (blocks, rows, cells, breaks):
// where a tag of one is left out, a blank keeps the text on either side apart. Sorted.
constexpr std::array<std::string_view, 47> kApart = {
    "address", "article", "aside",  "blockquote", "br",     "caption", "center",   "dd",
    "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption",
    "figure",  "footer",  "form",   "h1",         "h2",     "h3",      "h4",       "h5",
    "h6",      "header",  "hgroup", "hr",         "legend", "li",      "listing",  "main",
    "menu",    "nav",     "ol",     "p",          "pre",    "section", "summary",  "table",
    "tbody",   "td",      "tfoot",  "th",         "thead",  "tr",      "ul"};
static_assert(std::is_sorted(kApart.begin(), kApart.end()));

bool stands_apart(std::string_view name) { return std::binary_search(kApart.begin(), kApart.end(), name); }

enum class Kind { Counted, NotCounted, RawText, PlainText };

// A name of one to eight bytes, none of them NUL, as one number, so that finding it in the lists
// compares numbers; 0 for any other name.
constexpr std::uint64_t packed(std::string_view name) {
  if (name.empty() || name.size() > 8) return 0;
  std::uint64_t key = 0;
  for (char c : name) {
    if (c == '\0') return 0;
    key = key << 8 | static_cast<unsigned char>(c);
  }
  return key;
}

template <std::size_t N>
constexpr std::array<std::uint64_t, N> sorted_keys(const std::array<std::string_view, N>& names) {
  std::array<std::uint64_t, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = packed(names[i]);
  std::sort(keys.begin(), keys.end());
  return keys;
}

constexpr auto kNotCountedKeys = sorted_keys(kNotCounted);
constexpr auto kRawTextKeys = sorted_keys(kRawText);
constexpr auto kFormattingKeys = sorted_keys(kFormatting);
static_assert(kNotCountedKeys.front() != 0 && kRawTextKeys.front() != 0 && kFormattingKeys.front() != 0,
              "every listed name packs");

bool is_formatting(std::string_view name) {
  return std::binary_search(kFormattingKeys.begin(), kFormattingKeys.end(), packed(name));
}

Kind kind_of(std::string_view name) {
  const std::uint64_t key = packed(name);
  if (key == 0) return name == "plaintext" ? Kind::PlainText : Kind::Counted;
  if (std::binary_search(kNotCountedKeys.begin(), kNotCountedKeys.end(), key)) return Kind::NotCounted;
  if (std::binary_search(kRawTextKeys.begin(), kRawTextKeys.end(), key)) return Kind::RawText;
  return Kind::Counted;
}

// Whether "</name" followed by white space, '/', '>' or the end starts at `at`.
bool end_tag_of(std::string_view html, std::size_t at, std::string_view name) {
  if (html.compare(at, 2, "</") != 0 ||
      !unicode::eq_ignore_ascii_case(html.substr(at + 2, name.size()), name))
    return false;
  const std::size_t after = at + 2 + name.size();
  return after == html.size() || is_html_space(html[after]) || html[after] == '/' || html[after] == '>';
}

// Whether "<name" followed by white space, '/' or '>' starts at `at`.
bool start_tag_of(std::string_view html, std::size_t at, std::string_view name) {
  if (html.compare(at, 1, "<") != 0 || !unicode::eq_ignore_ascii_case(html.substr(at + 1, name.size()), name))
    return false;
  const std::size_t after = at + 1 + name.size();
  return after < html.size() && (is_html_space(html[after]) || html[after] == '/' || html[after] == '>');
}

class Flattener {
 public:
  // `strip`: every tag and comment is left out, and the content of raw text elements.
  Flattener(std::string_view html, std::size_t max_depth, bool strip)
      : html_(html), max_depth_(max_depth), strip_(strip) {}

  std::optional<std::string> run() {
    const std::size_t n = html_.size();
    std::size_t at = 0;
    while (at < n) {
      const std::size_t lt = html_.find('<', at);
      if (lt == std::string_view::npos || lt + 1 >= n) break;
      at = lt + 1;
      const char c = html_[at];
      if (html_.compare(lt, 4, "<!--") == 0) {
        at = skip(lt, after(html_.find("-->", lt + 2), 3));
        continue;
      }
      if (c == '!' || c == '?') {
        at = skip(lt, after(html_.find('>', at), 1));
        continue;
      }
      const bool closing = c == '/';
      const std::size_t name_at = closing ? at + 1 : at;
      if (name_at >= n) break;
      if (!is_letter(html_[name_at])) {
        // "</>" is dropped and "</" before anything else opens a bogus comment; a lone '<' is text.
        if (closing) at = skip(lt, after(html_.find('>', name_at), 1));
        continue;
      }
      std::size_t i = name_at;
      while (i < n && !is_html_space(html_[i]) && html_[i] != '/' && html_[i] != '>') ++i;
      name_.assign(html_.substr(name_at, i - name_at));
      for (char& ch : name_) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
      const std::size_t tag_end = end_of_tag(i);
      if (tag_end > n) {  // a tag cut by the end is no tag
        skip(lt, n);
        break;
      }
      at = tag_end;
      const Kind kind = kind_of(name_);
      if (strip_) {
        if (!closing && kind == Kind::RawText) at = raw_text_end(at);
        leave_out(lt, at, stands_apart(name_));
        if (!closing && kind == Kind::PlainText) break;
      } else if (kind == Kind::Counted) {
        if (closing) {
          end_tag(lt, tag_end);
        } else {
          start_tag(lt, tag_end);
        }
      } else if (!closing && kind == Kind::PlainText) {
        break;
      } else if (!closing && kind == Kind::RawText) {
        at = raw_text_end(at);
      }
    }
    if (out_) out_->append(html_.substr(copied_));
    return std::move(out_);
  }

 private:
  // `to`, having left out the markup from `from` when every tag goes.
  std::size_t skip(std::size_t from, std::size_t to) {
    if (strip_) leave_out(from, to);
    return to;
  }

  // One past a match of `length` bytes at `found`, or the end.
  std::size_t after(std::size_t found, std::size_t length) const {
    return found == std::string_view::npos ? html_.size() : found + length;
  }

  // One past the '>' that ends the tag whose attributes start at `i` (quoted values may hold
  // '>'), or one past the end when the markup ends first.
  std::size_t end_of_tag(std::size_t i) const {
    const std::size_t n = html_.size();
    while (i < n && html_[i] != '>') {
      if (html_[i++] != '=') continue;
      while (i < n && is_html_space(html_[i])) ++i;
      if (i < n && (html_[i] == '"' || html_[i] == '\'')) {
        const std::size_t close = html_.find(html_[i], i + 1);
        i = close == std::string_view::npos ? n : close + 1;
      }
    }
    return i + 1;
  }

  // Where the end tag of the raw text element `name_` begins, or the end.
  std::size_t raw_text_end(std::size_t at) const {
    if (name_ == "script") return script_end(at);
    for (at = html_.find("</", at); at != std::string_view::npos; at = html_.find("</", at + 2)) {
      if (end_tag_of(html_, at, name_)) return at;
    }
    return html_.size();
  }

  // The same for a script, whose text the tokenizer reads in three states: after "<!--" it is
  // escaped until "-->", and there a "<script" starts a script of its own whose "</script" ends
  // only it, not the script around it.
  std::size_t script_end(std::size_t at) const {
    enum class State : std::uint8_t { kData, kEscaped, kDoubleEscaped } state = State::kData;
    for (std::size_t i = at; i < html_.size(); ++i) {
      if (state != State::kData && html_.compare(i, 3, "-->") == 0) {
        state = State::kData;
        i += 2;
      } else if (html_[i] != '<') {
        continue;
      } else if (state == State::kData && html_.compare(i, 4, "<!--") == 0) {
        state = State::kEscaped;
        ++i;  // on to its dashes, which end it at once in "<!-->"
      } else if (end_tag_of(html_, i, "script")) {
        if (state != State::kDoubleEscaped) return i;
        state = State::kEscaped;
      } else if (state == State::kEscaped && start_tag_of(html_, i, "script")) {
        state = State::kDoubleEscaped;
      }
    }
    return html_.size();
  }

  void start_tag(std::size_t from, std::size_t to) {
    const std::uint32_t id = id_of(name_);
    const bool formatting = formatting_[id];
    const bool left_out = kept_ >= max_depth_ || (formatting && kept_formatting_ >= kMaxOpenFormatting);
    open_.push_back({id, left_out});
    ++open_count_[id];
    if (left_out) {
      leave_out(from, to, stands_apart(name_));
    } else {
      ++kept_;
      if (formatting) ++kept_formatting_;
    }
  }

  // Closes the nearest open element of the name and those opened after it; an end tag that
  // closes nothing is kept as it is, for the parser to ignore.
  void end_tag(std::size_t from, std::size_t to) {
    const auto found = ids_.find(name_);
    if (found == ids_.end() || open_count_[found->second] == 0) return;
    const std::uint32_t id = found->second;
    while (open_.back().id != id) pop();
    const bool its_start_left_out = open_.back().left_out;
    pop();
    if (its_start_left_out) leave_out(from, to, stands_apart(name_));
  }

  void pop() {
    const Open& top = open_.back();
    --open_count_[top.id];
    if (!top.left_out) {
      --kept_;
      if (formatting_[top.id]) --kept_formatting_;
    }
    open_.pop_back();
  }

  std::uint32_t id_of(const std::string& name) {
    const auto [it, added] = ids_.try_emplace(name, static_cast<std::uint32_t>(open_count_.size()));
    if (added) {
      open_count_.push_back(0);
      formatting_.push_back(is_formatting(name));
    }
    return it->second;
  }

  // `blank`: a blank takes the place of what went.
  void leave_out(std::size_t from, std::size_t to, bool blank = false) {
    if (!out_) {
      out_.emplace();
      out_->reserve(html_.size());
    }
    out_->append(html_.substr(copied_, from - copied_));
    copied_ = to;
    if (blank) out_->push_back(' ');
    // The text on either side must not join into markup or a character reference that was not
    // there: an empty comment keeps them apart.
    if (joins(to)) out_->append("<!---->");
  }

  // Whether what is written so far and html_ from `next` on would read differently joined.
  bool joins(std::size_t next) const {
    if (out_->empty()) return false;
    if (out_->back() == '<') return true;
    if (next >= html_.size()) return false;
    const char after = html_[next];
    const auto in_reference = [](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '#'; };
    if (!in_reference(after) && after != ';') return false;
    std::size_t i = out_->size();
    while (i > 0 && out_->size() - i < kLongestReference && in_reference((*out_)[i - 1])) --i;
    return i > 0 && (*out_)[i - 1] == '&';
  }

  std::string_view html_;
  std::size_t max_depth_;
  bool strip_;
  std::string name_;  // of the tag being read, lowercased
  std::unordered_map<std::string, std::uint32_t> ids_;
  struct Open {
    std::uint32_t id;
    bool left_out;  // its start tag was
  };
  std::vector<std::size_t> open_count_;  // by id: how many of open_ have it
  std::vector<bool> formatting_;         // by id
  std::vector<Open> open_;               // the counted open elements, outermost first
  std::size_t kept_ = 0;                 // of open_, those whose start tag stays
  std::size_t kept_formatting_ = 0;      // of those, the formatting elements
  std::optional<std::string> out_;       // once a tag is left out
  std::size_t copied_ = 0;               // html_ before this is in out_ (once there is one)
};

}  // namespace

std::optional<std::string> flatten_deep_nesting(std::string_view html, std::size_t max_depth) {
  return Flattener(html, max_depth, false).run();
}

std::string strip_markup(std::string_view html) {
  std::optional<std::string> text = Flattener(html, 0, true).run();
  return text ? std::move(*text) : std::string(html);
}

}  // namespace libdrov::base::html
