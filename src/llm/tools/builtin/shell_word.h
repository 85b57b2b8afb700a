// How bash reads the pieces of one word that decide whether its value is fixed: the escapes of
// ANSI-C quoting, the characters after "$" that begin an expansion, and glob and brace patterns.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::llm::tools::builtin {

// After a "$": whether `next` begins a parameter expansion ($x, ${x}, $1, $@, $?, ...) or the old
// arithmetic form $[...]. "$(" is a command or arithmetic expansion of its own.
bool starts_expansion(char next);

// Whether the unquoted characters of a word make bash expand it into names it finds: a glob
// (*, ?, a bracket pair) or a brace list or sequence ({a,b}, {1..3}).
bool is_pattern(std::string_view unquoted);

// Decodes the escape that starts at the backslash s[at] of a $'...' text into `out`, as bash
// does: the letters, octal \nnn, \xHH, \uHHHH, \UHHHHHHHH and \cX; an unknown escape keeps its
// backslash. Returns the index after the escape.
std::size_t decode_ansi_escape(std::string_view s, std::size_t at, std::string& out);

}  // namespace libdrov::llm::tools::builtin
