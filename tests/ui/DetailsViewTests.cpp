// Details: the output shown, and "Copy all" copying the whole of it.
#include "ui/DetailsView.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
// Declared outside the unnamed namespace, so that a friend declaration in DetailsView can name it.
// It returns references, so tests act on the live controls.
struct DetailsViewTestAccess
{
    static TextEditor& output (DetailsView& v) { return v.output; }
    static TextButton& copyButton (DetailsView& v) { return v.copyButton; }
};

namespace
{
TEST (DetailsView, CopyAllCopiesTheWholeOutputEvenWhenOnlyItsEndIsShown)
{
    // Declared before the view, whose callback refers to it. Every call adds an entry, so a click
    // that copied twice would give a size of 2.
    StringArray copied;
    DetailsView view ("(Earlier output left out)\nthe last line", "line 0\nline 1\nthe last line",
                      [&] (const String& text) { copied.add (text); });
    auto& button = DetailsViewTestAccess::copyButton (view);

    EXPECT_EQ (DetailsViewTestAccess::output (view).getText(), "(Earlier output left out)\nthe last line");
    EXPECT_TRUE (DetailsViewTestAccess::output (view).isReadOnly());
    EXPECT_EQ (button.getButtonText(), "Copy all");
    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (view.getLocalBounds().contains (button.getBounds()));
    EXPECT_FALSE (button.getBounds().intersects (DetailsViewTestAccess::output (view).getBounds()));

    // triggerClick only posts a message, so the loop has to run before the callback and the new
    // button text can be seen.
    button.triggerClick();
    MessageManager::getInstance()->runDispatchLoopUntil (30);
    ASSERT_EQ (copied.size(), 1);
    EXPECT_EQ (copied[0], "line 0\nline 1\nthe last line");
    EXPECT_EQ (button.getButtonText(), "Copied");
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
