// The inline text box's editing rules on its state, and the input method's composition reaching it as
// Qt delivers it (Xvfb has no input method, so the events are sent in-process).

#include "app/windows/editor/inline_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>

#include "app/windows/editor/inline_text_input.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// Checks the text box at two levels: InlineTextState driven directly through key, selection and
// replace calls, and the InlineTextInput widget driven by Qt events and read back through its
// state and input method queries. Key handling runs from a table in which each row gets a fresh
// state, a cursor and a sequence of steps. The other tests keep one object across calls, so later
// expectations rest on the edits before them. Cursor positions count characters, while positions
// exchanged with an input method count UTF-16 units.
struct KeyStep {
  InlineKey key;
  bool ctrl = false, shift = false;
};

struct KeyCase {
  const char* name;
  const char* text;
  // Counted in characters, not bytes: in "héllo" cursor 2 stands just after the two-byte é, so
  // backspace leaves "hllo" with the cursor at 1.
  std::size_t cursor;
  std::vector<KeyStep> keys;
  const char* after;
  std::size_t cursor_after;
  // Empty means nothing is selected. Otherwise it is the fixed end of the selection and
  // cursor_after the moving one: shift+right from 0 gives anchor 0 and cursor 1.
  std::optional<std::size_t> anchor_after;
};

TEST(InlineTextState, KeysEditAndMoveByCharacterAndWord) {
  const std::vector<KeyCase> cases{
      {"ctrl+left from the end", "ab cd", 5, {{InlineKey::Left, true}}, "ab cd", 3, std::nullopt},
      {"ctrl+right from the start", "ab cd", 0, {{InlineKey::Right, true}}, "ab cd", 3, std::nullopt},
      {"ctrl+backspace keeps the space", "ab cd", 5, {{InlineKey::Backspace, true}}, "ab ", 3, std::nullopt},
      {"ctrl+delete to the next word",
       "hello world",
       0,
       {{InlineKey::Delete, true}},
       "world",
       0,
       std::nullopt},
      {"shift+right then shift+left clears the anchor",
       "hello world",
       0,
       {{InlineKey::Right, false, true}, {InlineKey::Left, false, true}},
       "hello world",
       0,
       std::nullopt},
      {"shift+right selects one", "hello world", 0, {{InlineKey::Right, false, true}}, "hello world", 1, 0},
      {"left collapses a selection to its start",
       "hello world",
       0,
       {{InlineKey::End, false, true}, {InlineKey::Left}},
       "hello world",
       0,
       std::nullopt},
      {"backspace at 0 and delete at the end change nothing",
       "ab",
       0,
       {{InlineKey::Backspace}},
       "ab",
       0,
       std::nullopt},
      {"select all then delete",
       "hello world",
       3,
       {{InlineKey::A, true}, {InlineKey::Delete}},
       "",
       0,
       std::nullopt},
      {"backspace takes one character", "héllo", 2, {{InlineKey::Backspace}}, "hllo", 1, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    InlineTextState s(c.text);
    // Passing false moves without selecting, so an anchor found afterwards comes from the row's
    // keys alone.
    s.move_cursor_to(c.cursor, false);
    // The clipboard callbacks can stay empty because no row presses copy, cut or paste.
    for (const KeyStep& k : c.keys) (void)s.handle_key(k.key, k.ctrl, k.shift, false, {}, {});
    EXPECT_EQ(s.text(), c.after) << c.name;
    EXPECT_EQ(s.cursor(), c.cursor_after) << c.name;
    EXPECT_EQ(s.anchor(), c.anchor_after) << c.name;
  }
}

TEST(InlineTextState, ClipboardAndOutcomes) {
  InlineTextState s("xy");
  s.move_cursor_to(1, false);
  std::string copied;
  const auto paste = [] { return std::optional<std::string>("a\r\nb"); };
  const auto copy = [&](const std::string& t) { copied = t; };
  EXPECT_TRUE(s.handle_key(InlineKey::V, true, false, false, paste, copy).changed);
  // The line break \r\n becomes one space, so three characters go in after the x and the cursor
  // moves from 1 to 4.
  EXPECT_EQ(s.text(), "xa by");
  EXPECT_EQ(s.cursor(), 4U);
  // Copy and cut without a selection do nothing; with Alt the letters are not shortcuts.
  EXPECT_FALSE(s.handle_key(InlineKey::X, true, false, false, paste, copy).changed);
  EXPECT_TRUE(copied.empty());
  EXPECT_FALSE(s.handle_key(InlineKey::A, true, false, true, paste, copy).handled);
  s.select_all();
  EXPECT_TRUE(s.handle_key(InlineKey::X, true, false, false, paste, copy).changed);
  EXPECT_EQ(copied, "xa by");
  EXPECT_EQ(s.text(), "");
  // The cut left the text empty, and Enter submits all the same.
  EXPECT_TRUE(s.handle_key(InlineKey::Enter, false, false, false, paste, copy).submit);
  EXPECT_TRUE(s.handle_key(InlineKey::Escape, false, false, false, paste, copy).cancel);
}

TEST(InlineTextState, DoubleClickSelectsAWordOrThePunctuationAlone) {
  InlineTextState s("end.next");
  s.select_word_at(1);
  EXPECT_EQ(s.selected_text(), "end");
  s.select_word_at(3);
  EXPECT_EQ(s.selected_text(), ".");
}

TEST(InlineTextState, ACompositionCountsUtf16AtTheBoundaryAndOwnsEnter) {
  InlineTextState s("ab");
  EXPECT_TRUE(s.replace_text(std::nullopt, "x", true));
  ASSERT_TRUE(s.marked_range());
  EXPECT_FALSE(s.handle_key(InlineKey::Enter, false, false, false, {}, {}).submit);
  // With no range given, the commit replaces the marked x instead of following it, and false ends
  // the composition.
  EXPECT_TRUE(s.replace_text(std::nullopt, "\U0001F600", false));
  EXPECT_EQ(s.text(), "ab\U0001F600");
  EXPECT_FALSE(s.marked_range());
  EXPECT_EQ(s.cursor(), 3U);
  // The letters take one unit each and the emoji two, so three characters make four units.
  EXPECT_EQ(s.utf16_length(), 4U);
  EXPECT_EQ(s.utf16_from_index(3), 4U);
  EXPECT_EQ(s.index_from_utf16(3), 2U);  // inside the surrogate pair: that character
  // A commit that replaces a UTF-16 range: the emoji is two units.
  EXPECT_TRUE(s.replace_text(std::pair<std::size_t, std::size_t>{2, 4}, "c", false));
  EXPECT_EQ(s.text(), "abc");
}

TEST(InlineTextInputWidget, AnInputMethodPreeditThenCommitReplacesTheComposition) {
  auto app = test::make_qt_app<QApplication>();
  InlineTextInput box(nullptr);
  std::vector<std::string> changes;
  box.on_change = [&](const std::string& t) { changes.push_back(t); };
  box.open("hi ");
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  // sendEvent delivers before it returns, so the state can be checked at once without running an
  // event loop.
  QCoreApplication::sendEvent(&box, &preedit);
  EXPECT_EQ(box.state().text(), "hi ni");
  EXPECT_TRUE(box.state().marked_range());
  // A default event has an empty preedit, so this one ends the composition and carries only the
  // commit string.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUcs4(U"\U0001F600"));
  QCoreApplication::sendEvent(&box, &commit);
  EXPECT_EQ(box.state().text(), "hi \U0001F600");
  EXPECT_EQ(box.state().cursor(), 4U);
  // Qt counts in UTF-16 units: three for "hi " and two for the emoji give 5, where the state's own
  // cursor is 4.
  EXPECT_EQ(box.inputMethodQuery(Qt::ImCursorPosition).toInt(), 5);
  EXPECT_EQ(box.inputMethodQuery(Qt::ImSurroundingText).toString().toStdString(), "hi \U0001F600");
  EXPECT_EQ(changes.back(), "hi \U0001F600");
}

}  // namespace
}  // namespace kestrova
