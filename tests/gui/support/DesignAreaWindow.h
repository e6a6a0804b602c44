#pragma once

#include "editor/look/EditorButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

/** How the panel under test starts in its DesignAreaWindow. */
enum class PanelStart
{
    hidden, ///< hidden and unsized: a dialog that sizes and shows itself
    hiddenOverArea, ///< hidden, already covering the area
    shownOverArea ///< visible, covering the area
};

/** The editor's 960 x 512 design area with the editor's look and background; the panel under test (built from
    the extra arguments) is its child. */
template <typename Panel>
struct DesignAreaWindow : public juce::Component
{
    template <typename... PanelArguments>
    explicit DesignAreaWindow (PanelStart start, PanelArguments&&... arguments)
        : panel (std::forward<PanelArguments> (arguments)...)
    {
        setLookAndFeel (&look);
        addChildComponent (panel);

        if (start == PanelStart::hiddenOverArea)
            panel.setBounds (0, 0, width, height);

        setSize (width, height);

        if (start == PanelStart::shownOverArea)
        {
            panel.setVisible (true);
            panel.setBounds (getLocalBounds());
        }
    }

    ~DesignAreaWindow() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181926)); }

    static constexpr int width = 960;
    static constexpr int height = 512;

    EditorButtonLookAndFeel look;
    Panel panel;
};
