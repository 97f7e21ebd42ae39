// A control that remembers whether its keyboard focus came from the keyboard, so that the
// look and feel rings it only then: after Tab, not after a click, which focuses it as well.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** True while the control holds keyboard focus that Tab gave it. */
inline bool showsFocusRing (const Component& control)
{
    return (bool) control.getProperties().getWithDefault ("focusFromKeyboard", false);
}

template <class Control>
class WithFocusRing final : public Control
{
public:
    using Control::Control;

    /** Takes the focus as Tab gives it (from a window whose own focus Tab cannot leave). */
    void grabFocusFromKeyboard()
    {
        markFocus (true);
        this->grabKeyboardFocus();
        if (! this->hasKeyboardFocus (false))
            markFocus (false);
    }

    void focusGained (Component::FocusChangeType cause) override
    {
        // Focus given directly (the window coming back, or grabFocusFromKeyboard) keeps the mark.
        if (cause != Component::focusChangedDirectly)
            markFocus (cause == Component::focusChangedByTabKey);
        Control::focusGained (cause);
    }

    void focusLost (Component::FocusChangeType cause) override
    {
        markFocus (false);
        Control::focusLost (cause);
    }

private:
    void markFocus (bool fromKeyboard)
    {
        if (showsFocusRing (*this) == fromKeyboard)
            return;

        this->getProperties().set ("focusFromKeyboard", fromKeyboard);
        this->repaint();
    }
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
