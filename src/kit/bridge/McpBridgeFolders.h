#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** The folders of the bridge are private to the user who runs the host: created 0700, refused when they
    are links or not folders, and refused when another user owns them (on Windows the user's profile
    folder's access list gives the same protection, and links and reparse points are refused).
*/
struct McpBridgeFolders
{
    /** userApplicationDataDirectory / "AMBREL/MCP/bridge/v1/instances"; an empty File when the system names
        no absolute application-data folder. */
    static juce::File getDefaultRootFolder();

    /** Creates the folder when it is missing (mode 0700, missing parents too) and checks it: a real folder,
        not a link, owned by this user, then limited to 0700. Failure texts name the path.
    */
    static juce::Result preparePrivateFolder (const juce::File& folder);

    /** Checks that none of the folders from base down to (not including) folder's own path is a link. Used
        for the shared folders above the bridge's root (AMBREL, MCP, bridge, v1). */
    static juce::Result checkNoLinksBetween (const juce::File& base, const juce::File& folder);

    /** Deletes folder with everything in it without following links inside it; a linked entry is removed as
        a link, its target left alone. Nothing happens when folder itself is a link or not a folder. */
    static void removeFolderTree (const juce::File& folder);
};

} // namespace ambrel
