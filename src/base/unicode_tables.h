// Unicode properties that utf8proc does not expose, from tables generated out of the Unicode
// Character Database (scripts/gen_unicode_tables.py). Pure lookups; any thread may call them.
#pragma once

#include <cstddef>

namespace libdrov::base::unicode {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// East_Asian_Width=Ambiguous: two columns in an East Asian context, one elsewhere.
bool is_east_asian_ambiguous(char32_t c);
// Characters for which <c, U+FE0F> is an emoji presentation sequence (shown two columns wide).
bool has_emoji_presentation_sequence(char32_t c);
// The Cased and Case_Ignorable derived properties, which decide the final form of sigma.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

}  // namespace libdrov::base::unicode
