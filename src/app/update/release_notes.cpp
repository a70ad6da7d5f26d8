/*
 * Turns the HTML or plain text in a release's `body` into tidy plain text. Tags are removed first,
 * leaving line feeds and list dashes in their place, then entities are decoded, then each line has
 * its white space collapsed. A last pass limits blank lines and trims both ends. Malformed markup
 * and unknown entities stay in the text as they are, and the only failure reported is having no
 * text to show.
 */
#include "app/update/release_notes.h"

#include <array>
#include <charconv>
#include <string_view>

#include "common/text/ascii.h"
#include "common/text/code_points.h"

namespace kestrova {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return starts_with_ignoring_ascii_case(text, prefix);
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// White space as Unicode defines it, for the ASCII range and the common wide spaces.
bool is_white(std::string_view text, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[at]);
  length = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // Sets `length` only on a full match. A sequence cut off by the end of the text does not match,
  // so callers never step past the end.
  auto is = [&](std::string_view seq) {
    if (text.substr(at).starts_with(seq)) {
      length = seq.size();
      return true;
    }
    return false;
  };
  if (c == 0xC2) return is("\xC2\x85") || is("\xC2\xA0");
  if (c == 0xE1) return is("\xE1\x9A\x80");
  if (c == 0xE2) {
    for (std::string_view seq :
         {"\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
          "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
          "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"}) {
      if (is(seq)) return true;
    }
  }
  if (c == 0xE3) return is("\xE3\x80\x80");
  return false;
}

// Block ends become a line feed, `br` a line feed and `li` a new dashed line; other tags vanish.
// `<li>One</li><li>Two</li>` gives "\n- One\n\n- Two\n", whose outer line feeds are trimmed later.
std::string strip_tags(std::string_view text) {
  static constexpr std::array<std::string_view, 15> kBlocks = {
      "h1", "h2", "h3", "h4", "h5", "h6", "p", "div", "ul", "ol", "li", "blockquote", "pre", "table", "tr"};
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) {
      // A `<` that is never closed is taken as text, and the rest is kept whole.
      out += text.substr(open);
      break;
    }
    const std::string_view tag = text.substr(open + 1, close - open - 1);
    at = close + 1;
    if (tag.starts_with('/')) {
      for (std::string_view block : kBlocks) {
        if (starts_with_ignoring_case(tag.substr(1), block)) {
          out += '\n';
          break;
        }
      }
      continue;
    }
    // Drops openings that do not start with a letter or digit, such as `<!-- note -->`.
    if (tag.empty() || !is_ascii_alnum(tag.front())) continue;
    bool skipped = false;
    for (std::string_view word : {std::string_view("script"), std::string_view("style")}) {
      if (!starts_with_ignoring_case(tag, word)) continue;
      // Skip to behind the matching closing tag; without one, carry on right after the opening tag.
      for (std::size_t search = at; (search = text.find("</", search)) != std::string_view::npos;
           search += 2) {
        std::size_t name = search + 2;
        std::size_t white = 0;
        while (name < text.size() && is_white(text, name, white)) name += white;
        // Another element's closing tag inside the block: the search goes on behind its `</`.
        if (!starts_with_ignoring_case(text.substr(name), word)) continue;
        const std::size_t end = text.find('>', name);
        if (end != std::string_view::npos) at = end + 1;
        break;
      }
      skipped = true;
      break;
    }
    if (skipped) continue;
    // A prefix match, so `<br>`, `<br/>` and `<br />` all count.
    if (starts_with_ignoring_case(tag, "br")) {
      out += '\n';
    } else if (starts_with_ignoring_case(tag, "li")) {
      out += "\n- ";
    }
  }
  return out;
}

// Takes the text between `&` and `;`. Empty when the name is unknown or malformed, or the number
// is no valid code point.
std::optional<char32_t> entity(std::string_view name) {
  auto scalar = [](std::uint64_t v) -> std::optional<char32_t> {
    // Surrogates and values above 0x10FFFF are no characters and have no valid UTF-8 form.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
  };
  auto number = [&](std::string_view digits, int base) -> std::optional<char32_t> {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (end != digits.data() + digits.size()) return std::nullopt;
    // Too many digits for 64 bits: `from_chars` still consumes them all, so the end check above
    // passes and only the error code tells.
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc()) return std::nullopt;
    return scalar(v);
  };
  if (name.starts_with("#x") || name.starts_with("#X")) {
    const std::string_view digits = name.substr(2);
    for (char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return number(digits, 16);
  }
  if (name.starts_with('#')) {
    const std::string_view digits = name.substr(1);
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    return number(digits, 10);
  }
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  static constexpr std::pair<std::string_view, char32_t> kNames[] = {
      {"amp", U'&'},  {"lt", U'<'},         {"gt", U'>'},         {"quot", U'"'},        {"apos", U'\''},
      {"nbsp", U' '}, {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"hellip", U'\u2026'}, {"copy", U'\u00A9'}};
  // Names match in any case, so `&AMP;` works like `&amp;`.
  const std::string lowered = to_lower_ascii(name);
  for (const auto& [n, cp] : kNames) {
    if (lowered == n) return cp;
  }
  return std::nullopt;
}

// A single pass that never reads its own output: `&amp;lt;` becomes the text `&lt;`, not `<`.
std::string decode_entities(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, amp - at);
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out += text.substr(amp);
      break;
    }
    if (auto cp = entity(text.substr(amp + 1, semi - amp - 1))) {
      append_utf8(out, *cp);
      at = semi + 1;
    } else {
      // Only the `&` is passed on, since the `;` found may belong to a later entity. In "a & b
      // &lt; c" the first try sees " b &lt" and fails; going on right after the `&` still decodes
      // `&lt;`.
      out += '&';
      at = amp + 1;
    }
  }
  return out;
}

// Each run of white space as one space, trimmed.
std::string tidy_line(std::string_view line) {
  std::string out;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t length = 0;
    if (is_white(line, at, length)) {
      pending_space = true;
      at += length;
      continue;
    }
    // The space is written only once another character follows, so trailing white space
    // disappears; the check for empty output does the same for leading white space.
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    // Copying single bytes is fine for UTF-8: continuation bytes are never taken for the start of
    // a white space sequence.
    out += line[at++];
  }
  return out;
}

}  // namespace

// Empty when `release` is no object, `body` is absent or no string, or nothing but white space is
// left.
std::optional<std::string> release_notes_text(const Json& release) {
  if (!release.is_object()) return std::nullopt;
  auto body = release.find("body");
  if (body == release.end() || !body->is_string()) return std::nullopt;
  // Tags go before entities are decoded, so an escaped `&lt;b&gt;` survives as the visible text
  // `<b>` instead of being stripped.
  const std::string decoded = decode_entities(strip_tags(body->get_ref<const std::string&>()));

  std::string joined;
  std::string_view rest = decoded;
  for (bool first = true;; first = false) {
    const std::size_t end = rest.find('\n');
    if (!first) joined += '\n';
    // Also removes the carriage return of a CRLF line end, as it counts as white space.
    joined += tidy_line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }

  std::string reduced;
  std::size_t feeds = 0;
  for (char c : joined) {
    feeds = c == '\n' ? feeds + 1 : 0;
    // Two line feeds in a row make one blank line, and further ones are dropped: "a\n\n\n\nb"
    // becomes "a\n\nb". This relies on the tidying above, which has emptied lines holding only
    // spaces.
    if (feeds <= 2) reduced += c;
  }
  std::size_t first = 0;
  std::size_t length = 0;
  while (first < reduced.size() && is_white(reduced, first, length)) first += length;
  std::size_t last = reduced.size();
  while (last > first) {
    // Trailing white space: step back over ASCII ones and the UTF-8 spaces alike.
    std::size_t start = last - 1;
    while (start > first && (static_cast<unsigned char>(reduced[start]) & 0xC0) == 0x80) --start;
    // `start` is the first byte of the last character; it is cut only if it is white space
    // reaching exactly to `last`.
    if (!is_white(reduced, start, length) || start + length != last) break;
    last = start;
  }
  if (first >= last) return std::nullopt;
  return reduced.substr(first, last - first);
}

}  // namespace kestrova
