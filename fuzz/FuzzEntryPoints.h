#pragma once

#include <cstddef>
#include <cstdint>

/** What each fuzz target does with one input, shared by the libFuzzer targets in this folder and by the
    unit test that replays the saved reproducers. Each returns false when a property that must hold for
    every input does not (a crash or a sanitizer report fails on its own). The file targets write the input
    into the user's folders, so the caller points HOME and XDG_CONFIG_HOME at a folder of its own first.
*/
namespace PimbraFuzz
{
/** A host state chunk: read, turned into a project, restored into a processor, saved, restored and saved
    again; the two saves must be the same bytes. */
bool restoreStateChunk (const uint8_t* data, size_t size);

/** Outside JSON text through the guard and every JSON reader: pattern, chain, sectioned project, portable
    project validation and output profile; a pattern read settles after one write. */
bool readJsonText (const uint8_t* data, size_t size);

/** A project file: its id and hash read from disk, and its envelope validated. */
bool readProjectFile (const uint8_t* data, size_t size);

/** A user output profile file: the store's load and revision check. */
bool readOutputProfileFile (const uint8_t* data, size_t size);

/** The user pattern file: the library's load. */
bool readUserPatternFile (const uint8_t* data, size_t size);

/** Step-row text: read, written, and read again to the same row. */
bool readStepRowText (const uint8_t* data, size_t size);

// Bridge request files get their entry here once the assistant bridge exists.

/** Starts the framework once per process (the processor needs its message manager). */
void initialiseFramework();
} // namespace PimbraFuzz
