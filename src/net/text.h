#pragma once
// Text helpers shared by the units that take text from outside.
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Text without white space (ASCII and Unicode spaces) at either end.
std::string trimSpace(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are not one (overlong forms and surrogates included).
size_t utf8Length(std::string_view s, size_t i);

// Text fit for a title or a header field: well-formed UTF-8 (each byte that
// is not becomes U+FFFD) with every control character dropped: U+0000 to
// U+001F (tab and line ends among them), U+007F and U+0080 to U+009F.
std::string withoutControls(std::string_view s);

// One left-to-right pass that replaces escapes: wherever `lead` stands, the
// first entry of the table that starts there is replaced by its text; the
// replacement is not looked at again, and a lead without a match stays.
using Replacements = std::span<const std::pair<std::string_view, std::string_view>>;
std::string replaceEscapes(std::string_view text, char lead, Replacements table);
