/*
 * Draws the pieces the dialogs share. paintCardAndTitleBand dims the whole window, fills the
 * rounded card and lays the title band over its top. It returns the card's inset shape so the
 * caller can draw the outline after everything else. takeToggleBox and drawTick give a toggle its
 * box and tick, and styleButton sets a button's text, colours, look and cursor.
 */
#include "kit/dialogs/DialogCardDrawing.h"

namespace ambrel::DialogCardDrawing
{

juce::Rectangle<float> halfPixelInset (juce::Rectangle<int> area)
{
    return area.toFloat()
        .translated (0.5f, 0.5f)
        .withSizeKeepingCentre ((float) area.getWidth() - 1.0f, (float) area.getHeight() - 1.0f);
}

juce::Rectangle<float>
    paintCardAndTitleBand (juce::Graphics& g, juce::Rectangle<int> cardBounds, juce::Rectangle<int> titleBounds)
{
    // The veil fills the whole graphics context and dims what lies outside the card; the card and
    // band are painted over it.
    g.fillAll (juce::Colour (veilColour));

    const auto cardShape = halfPixelInset (cardBounds);
    g.setColour (juce::Colour (cardColour));
    // The radius of 6 matches the outline that SupportDialog::paint later draws on this shape with
    // the same radius.
    g.fillRoundedRectangle (cardShape, 6.0f);

    // The four booleans are top-left, top-right, bottom-left and bottom-right. Only the top two
    // corners are rounded, so the band's bottom edge meets the card body square.
    juce::Path title;
    title.addRoundedRectangle ((float) titleBounds.getX(),
                               (float) titleBounds.getY(),
                               (float) titleBounds.getWidth(),
                               (float) titleBounds.getHeight(),
                               6.0f,
                               6.0f,
                               true,
                               true,
                               false,
                               false);
    g.setColour (juce::Colour (titleBandColour));
    g.fillPath (title);
    return cardShape;
}

juce::Rectangle<float> takeToggleBox (juce::Rectangle<int>& bounds)
{
    // The column is 20 pixels, or whatever width is left, and it is removed from bounds so the
    // label starts after it. For a 20×22 column at (0,0), integer division gives offsets 2 and 3,
    // so the 15×15 box sits at (2.5, 3.5).
    const auto boxArea = bounds.removeFromLeft (juce::jmin (20, bounds.getWidth()));
    return { (float) (boxArea.getX() + (boxArea.getWidth() - 16) / 2) + 0.5f,
             (float) (boxArea.getY() + (boxArea.getHeight() - 16) / 2) + 0.5f,
             15.0f,
             15.0f };
}

void styleButton (juce::TextButton& button,
                  const juce::String& text,
                  juce::LookAndFeel& look,
                  juce::Colour face,
                  juce::Colour textColour)
{
    button.setButtonText (text);
    button.setLookAndFeel (&look);
    button.setColour (juce::TextButton::buttonColourId, face);
    // Both the on and off text colours are set to one value, so a toggled button keeps the same
    // text colour.
    button.setColour (juce::TextButton::textColourOffId, textColour);
    button.setColour (juce::TextButton::textColourOnId, textColour);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void drawTick (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
{
    juce::Path tick;
    // The tick's points are fixed offsets sized for the 15-pixel box from takeToggleBox.
    tick.startNewSubPath (box.getX() + 3.0f, box.getY() + 7.5f);
    tick.lineTo (box.getX() + 6.5f, box.getY() + 11.8f);
    tick.lineTo (box.getX() + 12.4f, box.getY() + 3.2f);
    g.setColour (colour);
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace ambrel::DialogCardDrawing
