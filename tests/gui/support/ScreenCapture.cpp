/*
 * Copies an area of the X root window into a JUCE RGB image, pixel by pixel, over a display
 * connection of its own, and can save that image through writePng. The image is at least 1 by 1
 * pixel and starts cleared, so a display that cannot be opened or an area that cannot be read
 * yields a blank image of the area's size.
 */
#include "GuiTestBench.h"

// Xlib's names (KeyPress among them) clash with JUCE's, so the one function that needs Xlib lives here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace GuiTestBench
{
juce::Image captureScreen (juce::Rectangle<int> screenArea)
{
    juce::Image image (juce::Image::RGB,
                       juce::jmax (1, screenArea.getWidth()),
                       juce::jmax (1, screenArea.getHeight()),
                       true);

    // A connection of our own: the toolkit's may be busy, and this one only reads.
    if (auto* display = XOpenDisplay (nullptr))
    {
        XSync (display, False);
        if (auto* captured = XGetImage (display,
                                        DefaultRootWindow (display),
                                        screenArea.getX(),
                                        screenArea.getY(),
                                        (unsigned int) image.getWidth(),
                                        (unsigned int) image.getHeight(),
                                        AllPlanes,
                                        ZPixmap))
        {
            // Each pixel is read as red in bits 16 to 23, green in bits 8 to 15 and blue in bits 0
            // to 7, the layout of a 24-bit true-colour screen; other bits are dropped.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const auto pixel = XGetPixel (captured, x, y);
                    image.setPixelAt (x,
                                      y,
                                      juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                    (juce::uint8) ((pixel >> 8) & 0xff),
                                                    (juce::uint8) (pixel & 0xff)));
                }
            XDestroyImage (captured);
        }
        XCloseDisplay (display);
    }

    return image;
}

// The capture is handed to writePng unchanged under the given name, and its result is returned as
// is.
juce::Image saveScreenCapture (juce::Rectangle<int> screenArea, const juce::String& name)
{
    return writePng (captureScreen (screenArea), name);
}

} // namespace GuiTestBench
