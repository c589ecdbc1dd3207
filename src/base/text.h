#pragma once
// Text helpers shared by every unit that takes text from outside: one UTF-8
// decoder, one table of white space, one lower-casing of each kind, one table
// of hexadecimal digits. Stateless; any thread.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// --- UTF-8 ---

// Decodes the well-formed UTF-8 sequence that starts at s[i] into cp and
// returns its length, or returns 0 when the bytes there are not one (overlong
// forms, surrogates, code points past U+10FFFF and cut sequences included).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp);
// Length of the well-formed sequence at s[i], or 0 (decodeUTF8 without the code point).
size_t utf8Length(std::string_view s, size_t i);
// Appends cp (a scalar value) as UTF-8.
void encodeUTF8(std::string& out, char32_t cp);

// White space as Unicode defines it: ASCII tab to carriage return and space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(char32_t cp);

// Text without white space (ASCII and Unicode spaces) at either end.
std::string trimSpace(std::string_view s);
// Text without the characters that `space` takes for white space at either
// end (another definition of it, such as a browser script's).
std::string trimWhere(std::string_view s, bool (*space)(char32_t));
// Text without spaces and tabs at either end (HTTP's linear white space).
std::string_view trimLWS(std::string_view s);

// The control characters: U+0000 to U+001F (tab and line ends among them),
// U+007F and U+0080 to U+009F.
bool isControl(char32_t cp);
// The characters that reorder text around them: the bidirectional embeddings
// and overrides U+202A to U+202E and the isolates U+2066 to U+2069.
bool isBidiControl(char32_t cp);

// Text fit for a title or a header field: well-formed UTF-8 (each byte that
// is not becomes U+FFFD) with every control character dropped.
std::string withoutControls(std::string_view s);
// Well-formed UTF-8 in which each character that `hidden` takes, and each
// byte that is not well-formed, is replaced by U+FFFD.
std::string replaceWhere(std::string_view s, bool (*hidden)(char32_t));

// One left-to-right pass that replaces escapes: wherever `lead` stands, the
// first entry of the table that starts there is replaced by its text; the
// replacement is not looked at again, and a lead without a match stays.
using Replacements = std::span<const std::pair<std::string_view, std::string_view>>;
std::string replaceEscapes(std::string_view text, char lead, Replacements table);

// --- case ---

inline char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Only A-Z change; every other byte stays.
std::string lowerASCII(std::string_view s);
// Equal when A-Z and a-z are taken as the same (protocol names, header names).
bool equalFoldASCII(std::string_view a, std::string_view b);
// (Unicode lower case of text: lowerText in platform/lowercase.h, whose
// tables differ between systems.)

// --- hexadecimal ---

inline constexpr char hexDigits[] = "0123456789abcdef";
// The value of one hexadecimal digit (either case), or -1.
int hexValue(char c);
// Each byte as two lower-case hexadecimal digits, high half first.
std::string hexText(const unsigned char* bytes, size_t n);

// --- addresses ---

// ":port" for a web address, empty for the scheme's own port (80 for http,
// 443 for https) and for port 0.
std::string portSuffix(std::string_view scheme, int port);
