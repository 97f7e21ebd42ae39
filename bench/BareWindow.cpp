// The benchmark's yardstick: a JUCE program that does nothing but show an empty window of
// the updater's size, built from the same JUCE with the same settings (it links the same
// core library). Its start-up and idle processor time are what JUCE itself costs.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace juce;

class BareWindowApplication final : public JUCEApplication
{
public:
    const String getApplicationName() override { return "Bare JUCE Window"; }
    const String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const String&) override
    {
        window = std::make_unique<Window>();
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (new Component(), false);
        window->centreWithSize (700, 400);
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    struct Window final : DocumentWindow
    {
        Window() : DocumentWindow ("Bare JUCE Window", Colours::darkgrey, DocumentWindow::closeButton) {}
        void closeButtonPressed() override { JUCEApplication::quit(); }
    };

    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)
