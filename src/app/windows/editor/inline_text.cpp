/*
 * Keeps a one-line text as UTF-32 with a caret, an optional selection anchor and an optional
 * composition range, and applies edits to them. Text from outside passes through
 * sanitize_inline_text() and to_u32() before it reaches text_, and leaves again through to_utf8().
 * Keys come in by handle_key(), the input method by replace_text(), and the pointer by
 * index_for_x() and drag_select_to(), which need a layout set first. Edits go through splice(),
 * after which the caller puts caret, anchor and composition right.
 */
#include "app/windows/editor/inline_text.h"

#include <algorithm>
#include <cmath>

#include <QChar>
#include <QString>

namespace kestrova {

namespace {

std::u32string to_u32(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
}

std::string to_utf8(std::u32string_view text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

bool is_space(char32_t c) {
  return QChar::isSpace(c);
}

bool is_word(char32_t c) {
  return c == U'_' || QChar::isLetterOrNumber(c);
}

}  // namespace

// Working byte by byte is sound for UTF-8, since CR and LF bytes never occur inside a multi-byte
// character. "a\r\nb" becomes "a b".
std::string sanitize_inline_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Skips the rest of the current word, then the spaces after it: in "foo bar", 0 leads to 4, and 4
// to the end, 7.
std::size_t next_word_boundary(std::u32string_view text, std::size_t i) {
  i = std::min(i, text.size());
  while (i < text.size() && !is_space(text[i])) ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// Going back, spaces are skipped before the word: in "foo bar ", 8 leads to 4, so Ctrl+Backspace
// takes the trailing space too.
std::size_t previous_word_boundary(std::u32string_view text, std::size_t i) {
  i = std::min(i, text.size());
  while (i > 0 && is_space(text[i - 1])) --i;
  while (i > 0 && !is_space(text[i - 1])) --i;
  return i;
}

// cursor_ reads text_.size(), which works because the class declares text_ before cursor_.
InlineTextState::InlineTextState(std::string_view text)
    : text_(to_u32(sanitize_inline_text(text))), cursor_(text_.size()) {}

std::string InlineTextState::text() const {
  return to_utf8(text_);
}

// The first extending move pins the anchor at the old caret, and later ones keep it. From 3,
// Shift+Right gives anchor 3 and caret 4; Shift+Left then brings the caret back onto the anchor,
// which is dropped.
void InlineTextState::move_cursor_to(std::size_t i, bool extend) {
  marked_.reset();
  if (!extend) {
    anchor_.reset();
  } else if (!anchor_) {
    anchor_ = cursor_;
  }
  cursor_ = std::min(i, text_.size());
  if (extend && anchor_ == cursor_) anchor_.reset();
  ++revision_;
}

void InlineTextState::select_all() {
  marked_.reset();
  anchor_ = text_.empty() ? std::nullopt : std::optional<std::size_t>(0);
  cursor_ = text_.size();
}

std::optional<std::string> InlineTextState::selected_text() const {
  if (!has_selection()) return std::nullopt;
  const auto [lo, hi] = std::minmax(*anchor_, cursor_);
  return to_utf8(std::u32string_view(text_).substr(lo, hi - lo));
}

// Callers must pass from <= to, with from inside the text, as to - from is unsigned. Caret,
// anchor, composition and revision are left to them.
void InlineTextState::splice(std::size_t from, std::size_t to, std::u32string_view with) {
  text_.replace(from, to - from, with);
}

bool InlineTextState::delete_selection() {
  if (!has_selection()) return false;
  const auto [lo, hi] = std::minmax(*anchor_, cursor_);
  splice(lo, hi, {});
  // std::minmax returns references, so lo may be the anchor's own storage: the caret has to take
  // its value before the anchor is reset.
  cursor_ = lo;
  anchor_.reset();
  marked_.reset();
  ++revision_;
  return true;
}

void InlineTextState::select_word_at(std::size_t i) {
  marked_.reset();
  selecting = false;
  if (text_.empty()) return;
  // A hit past the last character counts as that character. In "a, b", index 1 selects the comma
  // and the space, 1 to 3, as both are non-word characters.
  i = std::min(i, text_.size() - 1);
  const bool word = is_word(text_[i]);
  std::size_t lo = i, hi = i + 1;
  while (lo > 0 && is_word(text_[lo - 1]) == word) --lo;
  while (hi < text_.size() && is_word(text_[hi]) == word) ++hi;
  anchor_ = lo;
  cursor_ = hi;
}

InlineKeyResult InlineTextState::handle_key(InlineKey key, bool ctrl, bool shift, bool alt,
                                            const std::function<std::optional<std::string>()>& clipboard_text,
                                            const std::function<void(const std::string&)>& copy) {
  InlineKeyResult r{.handled = true};
  if (key == InlineKey::Escape) {
    r.cancel = true;
    return r;
  }
  // The input method owns every other key while it composes.
  if (marked_) return r;
  const auto remove = [&](std::size_t from, std::size_t to) {
    if (from >= to) return false;
    splice(from, to, {});
    cursor_ = from;
    anchor_.reset();
    marked_.reset();
    ++revision_;
    return true;
  };
  // A, C, X and V are shortcuts with Ctrl and without Alt. Otherwise the empty result leaves
  // handled false, and the widget can take the key as a typed letter.
  const bool letters = ctrl && !alt;
  switch (key) {
    case InlineKey::Enter:
      r.submit = true;
      break;
    case InlineKey::Backspace:
      // A selection is removed in place of the neighbouring character. cursor_ > 0 is tested first
      // because cursor_ - 1 would wrap around at 0.
      r.changed =
          delete_selection() ||
          (cursor_ > 0 && remove(ctrl ? previous_word_boundary(text_, cursor_) : cursor_ - 1, cursor_));
      break;
    case InlineKey::Delete:
      r.changed =
          delete_selection() || (cursor_ < text_.size() &&
                                 remove(cursor_, ctrl ? next_word_boundary(text_, cursor_) : cursor_ + 1));
      break;
    case InlineKey::Left:
    case InlineKey::Right: {
      const bool left = key == InlineKey::Left;
      // Without Shift, an arrow collapses a selection to its left or right end instead of moving
      // on from the caret.
      if (!shift && has_selection()) {
        const auto [lo, hi] = std::minmax(*anchor_, cursor_);
        move_cursor_to(left ? lo : hi, false);
      } else if (left) {
        move_cursor_to(ctrl ? previous_word_boundary(text_, cursor_) : (cursor_ > 0 ? cursor_ - 1 : 0),
                       shift);
      } else {
        move_cursor_to(ctrl ? next_word_boundary(text_, cursor_) : std::min(cursor_ + 1, text_.size()),
                       shift);
      }
      break;
    }
    case InlineKey::Home:
      move_to_start(shift);
      break;
    case InlineKey::End:
      move_to_end(shift);
      break;
    case InlineKey::A:
      if (!letters) return {};
      select_all();
      break;
    case InlineKey::C:
    case InlineKey::X:
      if (!letters) return {};
      if (auto selected = selected_text()) {
        if (copy) copy(*selected);
        if (key == InlineKey::X) r.changed = delete_selection();
      }
      break;
    case InlineKey::V: {
      if (!letters) return {};
      const auto pasted = clipboard_text ? clipboard_text() : std::nullopt;
      if (!pasted) break;
      const std::u32string clean = to_u32(sanitize_inline_text(*pasted));
      r.changed = delete_selection();
      if (!clean.empty()) {
        splice(cursor_, cursor_, clean);
        cursor_ += clean.size();
        anchor_.reset();
        marked_.reset();
        ++revision_;
        r.changed = true;
      }
      break;
    }
    case InlineKey::Escape:
      break;
  }
  return r;
}

std::optional<std::size_t> InlineTextState::index_for_x(double x) const {
  if (caret_x_.empty()) return std::nullopt;
  // The caret position nearest to x.
  std::size_t best = 0;
  // The strict comparison keeps the earlier position on a tie: with carets at 0, 10 and 20, x = 5
  // gives 0.
  for (std::size_t i = 1; i < caret_x_.size(); ++i) {
    if (std::abs(caret_x_[i] - x) < std::abs(caret_x_[best] - x)) best = i;
  }
  // The cached positions may belong to a longer text than the present one.
  return std::min(best, text_.size());
}

bool InlineTextState::drag_select_to(double x) {
  if (!selecting) return false;
  const auto i = index_for_x(x);
  if (!i) return false;
  if (!anchor_) anchor_ = cursor_;
  if (*i == cursor_) return false;
  cursor_ = *i;
  return true;
}

std::size_t InlineTextState::utf16_length() const {
  return utf16_from_index(text_.size());
}

std::size_t InlineTextState::index_from_utf16(std::size_t offset) const {
  std::size_t units = 0;
  // An offset inside a surrogate pair maps to the character it belongs to: for "a", an emoji and
  // "b", offsets 0 to 4 give 0, 1, 1, 2, 3.
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const std::size_t width = text_[i] >= 0x10000 ? 2 : 1;
    if (offset < units + width) return i;
    units += width;
  }
  return text_.size();
}

std::size_t InlineTextState::utf16_from_index(std::size_t index) const {
  std::size_t units = 0;
  for (std::size_t i = 0; i < std::min(index, text_.size()); ++i) units += text_[i] >= 0x10000 ? 2 : 1;
  return units;
}

bool InlineTextState::replace_text(std::optional<std::pair<std::size_t, std::size_t>> range,
                                   std::string_view text, bool mark,
                                   std::optional<std::pair<std::size_t, std::size_t>> selection) {
  const std::u32string old = text_;
  const std::u32string inserted = to_u32(sanitize_inline_text(text));
  std::size_t from = cursor_, to = cursor_;
  // The ends of the range may come in either order. Taking the composition before the selection
  // lets each new composition text replace the previous one instead of piling up behind it.
  if (range) {
    from = index_from_utf16(std::min(range->first, range->second));
    to = index_from_utf16(std::max(range->first, range->second));
  } else if (marked_) {
    from = marked_->first, to = marked_->second;
  } else if (anchor_) {
    std::tie(from, to) = std::minmax(*anchor_, cursor_);
  }
  from = std::min(from, text_.size()), to = std::clamp(to, from, text_.size());
  splice(from, to, inserted);
  cursor_ = from + inserted.size();
  anchor_.reset();
  marked_.reset();
  if (mark && !inserted.empty()) marked_ = std::pair{from, cursor_};
  if (selection) {
    // Offsets inside the inserted text, in UTF-16 units.
    const auto chars = [&](std::size_t units) {
      // Here an offset inside a surrogate pair is rounded past it: 1 unit into a leading emoji
      // gives 1 character.
      std::size_t n = 0, i = 0;
      for (; i < inserted.size() && n < units; ++i) n += inserted[i] >= 0x10000 ? 2 : 1;
      return i;
    };
    const std::size_t a = chars(selection->first), b = chars(selection->second);
    if (a != b) anchor_ = from + std::min(a, b);
    cursor_ = from + std::max(a, b);
  }
  ++revision_;
  // Compared by content, so replacing a composition by the same text reports no change although
  // the revision went up.
  return text_ != old;
}

}  // namespace kestrova
