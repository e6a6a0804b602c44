// A small command-line VST3 host: loads a bundle, prints its buses and parameters, plays it
// against a transport and prints the MIDI it emits with sample positions.

#include "HostTransport.h"
#include "PimbraStateChunk.h"
#include "ProjectStateLoading.h"
#include "Vst3PluginHost.h"
#include "model/BoundedFileReader.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace
{
/** Something the user asked to happen during the run, as a DAW user would do it: at a time in seconds of
    the host's clock (stopped time included), before the block that starts at or after it. */
struct TimedAction
{
    // Compared with the start of each block on the host's clock, which keeps running while the
    // transport is stopped, so an action can fall in stopped time.
    double seconds = 0.0;
    // When the action text has no '=', value holds the whole action text (for example "stop"). For
    // that reason the run's log prints a value only when it differs from the name.
    juce::String name; // "stop", "play", "tempo", "locate" or a parameter name
    juce::String value;
};

// The command line as parseOptions reads it. An empty File means that file was not given.
struct Options
{
    juce::File bundle;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tempo = 120.0;
    double start = 0.0;
    int numerator = 4;
    int denominator = 4;
    double bars = 2.0;
    double seconds = 0.0; // when above 0, the run's length in place of the bars
    // Blocks run after the transport stops, so events the plug-in emits on seeing the stop are
    // printed too.
    int stopBlocks = 1;
    std::vector<TimedAction> actions;
    bool listOnly = false;
    juce::StringPairArray parameters;
    juce::File stateFile;
    juce::File projectFile;
    // Restored after the state file and before the project file. Each setState replaces the one
    // before, so a project given as well wins.
    juce::String factoryPattern;
};

void printUsage()
{
    std::cout << "Usage: PimbraHost [options] [bundle.vst3]\n"
                 "  --sample-rate HZ        default 48000\n"
                 "  --block-size N          default 512\n"
                 "  --tempo BPM             default 120\n"
                 "  --start QUARTERS        host position at the first block, default 0\n"
                 "  --time-signature N/D    default 4/4\n"
                 "  --bars N                bars of the time signature to play, default 2\n"
                 "  --stop-blocks N         stopped blocks after playing, default 1\n"
                 "  --seconds S             play for S seconds of the host's clock instead of --bars\n"
                 "  --param NAME=VALUE      the named parameter: a number is a normalised 0..1 value, any\n"
                 "                          other text is read by the plug-in (e.g. Section=Verse); repeatable\n"
                 "  --at SECONDS:ACTION     during the run, at that time of the host's clock: NAME=VALUE as\n"
                 "                          --param, tempo=BPM, locate=QUARTERS, stop or play; repeatable\n"
                 "  --state FILE            state chunk to restore before playing\n"
                 "  --project FILE          project JSON (project file, portable or sectioned project) to hand\n"
                 "                          the plug-in through its saved state\n"
                 "  --pattern NAME          play the factory pattern of that name (e.g. \"Four on the Floor\");\n"
                 "                          a --project given as well wins\n"
                 "  --list                  print buses and parameters only\n"
                 "The bundle defaults to ~/.vst3/Pimbra.vst3.\n";
}

/** The path as given, taken from the working folder when it is relative; no file when the working folder's path
    is not UTF-8, which the framework would make a string of unchecked. */
juce::File fromWorkingFolder (const juce::String& path)
{
    // An absolute path is used as it stands, with no need for the working folder.
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    // getcwd returns null when the folder's path does not fit in these 4096 bytes; then, as with a
    // non-UTF-8 path, no file is returned.
    std::vector<char> folder (4096);

    if (::getcwd (folder.data(), folder.size()) == nullptr
        || ! Pimbra::isValidUtf8 (folder.data(), std::strlen (folder.data())))
        return {};

    return juce::File (juce::String::fromUTF8 (folder.data())).getChildFile (path);
}

bool parseOptions (const juce::StringArray& args, Options& options)
{
    // The default bundle is set only when Pimbra::isHomeFolderText() holds. Otherwise the bundle
    // stays empty unless an argument names one.
    if (Pimbra::isHomeFolderText())
        options.bundle =
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Pimbra.vst3");

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the following argument and moves i past it, so a value is never read as an option.
        // At the end of the list it gives empty text, which reads as 0 and fails the check at the
        // end for sample rate, block size and time signature.
        const auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };

        // Returning false makes main print the usage and exit with 2.
        if (arg == "--help" || arg == "-h")
            return false;
        if (arg == "--sample-rate")
            options.sampleRate = next().getDoubleValue();
        else if (arg == "--block-size")
            options.blockSize = next().getIntValue();
        else if (arg == "--tempo")
            options.tempo = next().getDoubleValue();
        else if (arg == "--start")
            options.start = next().getDoubleValue();
        else if (arg == "--time-signature")
        {
            const auto text = next();
            // "3/4" gives 3 and 4. Text with no slash gives an empty denominator, which reads as 0
            // and is refused at the end.
            options.numerator = text.upToFirstOccurrenceOf ("/", false, false).getIntValue();
            options.denominator = text.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        }
        else if (arg == "--bars")
            options.bars = next().getDoubleValue();
        else if (arg == "--seconds")
            options.seconds = next().getDoubleValue();
        else if (arg == "--at")
        {
            const auto text = next();
            // Splits at the first colon and then at the last '=': "1.5:Section=Verse" gives 1.5 s,
            // name Section and value Verse. "2:stop" gives the name stop.
            const auto action = Pimbra::trimWhiteSpace (text.fromFirstOccurrenceOf (":", false, false));

            TimedAction timed;
            timed.seconds = text.upToFirstOccurrenceOf (":", false, false).getDoubleValue();
            timed.name = action.containsChar ('=') ? action.upToLastOccurrenceOf ("=", false, false) : action;
            timed.value = action.fromLastOccurrenceOf ("=", false, false);

            // Text with no colon, or with nothing before the '=', cannot name an action.
            if (! text.containsChar (':') || timed.name.isEmpty())
            {
                std::cerr << "Unusable --at " << text << "\n";
                return false;
            }

            options.actions.push_back (timed);
        }
        else if (arg == "--stop-blocks")
            options.stopBlocks = next().getIntValue();
        else if (arg == "--param")
        {
            const auto text = next();
            // Split at the last '='. A later --param with the same name replaces the earlier one.
            options.parameters.set (text.upToLastOccurrenceOf ("=", false, false),
                                    text.fromLastOccurrenceOf ("=", false, false));
        }
        else if (arg == "--state")
            options.stateFile = fromWorkingFolder (next());
        else if (arg == "--project")
            options.projectFile = fromWorkingFolder (next());
        else if (arg == "--pattern")
            options.factoryPattern = next();
        else if (arg == "--list")
            options.listOnly = true;
        else if (arg.startsWith ("--"))
        {
            std::cerr << "Unknown option " << arg << "\n";
            return false;
        }
        else
            options.bundle = fromWorkingFolder (arg);
    }

    // These values are used as divisors and sizes later, so each must be above zero. Otherwise
    // main prints the usage.
    return options.sampleRate > 0.0 && options.blockSize > 0 && options.numerator > 0 && options.denominator > 0;
}

juce::String describeMessage (const juce::MidiMessage& message)
{
    // Note-ons and note-offs get fixed-width columns so the run's listing lines up. Other messages
    // use JUCE's own description.
    if (message.isNoteOn())
        return juce::String::formatted ("note-on  ch %2d note %3d vel %3d",
                                        message.getChannel(),
                                        message.getNoteNumber(),
                                        (int) message.getVelocity());
    if (message.isNoteOff())
        return juce::String::formatted ("note-off ch %2d note %3d", message.getChannel(), message.getNoteNumber());
    return message.getDescription();
}

bool isNumber (const juce::String& text)
{
    const auto trimmed = Pimbra::trimWhiteSpace (text);
    // Only digits, signs, the point and exponent letters count as a number: "0.5" is a normalised
    // value, while "Verse" is read by the plug-in.
    return trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.+-eE");
}

/** A number is a normalised value; any other text goes through the plug-in's own text reading. */
bool setParameterValue (Vst3PluginHost& host, const juce::String& name, const juce::String& value)
{
    if (isNumber (value))
        return host.setParameter (name, value.getFloatValue());

    return host.setParameterFromText (name, value);
}

/** Applies one timed action; false (with a message) for one that names nothing known. */
bool applyAction (Vst3PluginHost& host, HostTransport& transport, const TimedAction& action)
{
    // Transport changes take effect in the next processBlock. tempo and locate read their value
    // with getDoubleValue, so non-numeric text gives 0.
    if (action.name == "stop")
        transport.isPlaying = false;
    else if (action.name == "play")
        transport.isPlaying = true;
    else if (action.name == "tempo")
        transport.tempo = action.value.getDoubleValue();
    else if (action.name == "locate")
        transport.positionQuarterNotes = action.value.getDoubleValue();
    else if (! setParameterValue (host, action.name, action.value))
    {
        std::cerr << "No parameter named \"" << action.name << "\"\n";
        return false;
    }

    return true;
}

void printBusesAndParameters (const Vst3PluginHost& host)
{
    const auto& description = host.getDescription();
    std::cout << "Plug-in: " << description.name << " by " << description.manufacturerName << ", version "
              << description.version << " (" << description.pluginFormatName << ", " << description.category << ")\n";

    std::cout << "Buses:\n";
    for (const auto& bus : host.getBuses())
        std::cout << "  " << (bus.isInput ? "input " : "output") << " " << (bus.isEventBus ? "event" : "audio") << " \""
                  << bus.name << "\", " << bus.numChannels << " channels" << (bus.activeByDefault ? ", active" : "")
                  << "\n";

    std::cout << "Programs:\n";
    for (const auto& program : host.getProgramNames())
        std::cout << "  \"" << program << "\"\n";

    std::cout << "Parameters:\n";
    for (const auto& parameter : host.getParameters())
        std::cout << "  " << juce::String (parameter.index).paddedLeft (' ', 2) << " \"" << parameter.name << "\" id "
                  << parameter.id << ", " << parameter.textAtMinimum << " to " << parameter.textAtMaximum << ", steps "
                  << parameter.numSteps << ", default " << parameter.textAtDefault << " (" << parameter.defaultValue
                  << ")" << (parameter.isBoolean ? ", boolean" : "") << "\n";
}

// Loads the bundle and prints it. It then restores state in a fixed order (state file, factory
// pattern, project file), sets parameters and checks the timed actions before playing. Every
// failure returns 1 before any block is processed.
int run (const Options& options)
{
    juce::String error;
    auto host = Vst3PluginHost::load (options.bundle, options.sampleRate, options.blockSize, error);

    if (host == nullptr)
    {
        std::cerr << "Could not load " << options.bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    printBusesAndParameters (*host);

    if (options.listOnly)
        return 0;

    // Comparing with an empty File tells whether --state was given.
    if (options.stateFile != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.stateFile.loadFileAsData (state))
        {
            std::cerr << "Could not read " << options.stateFile.getFullPathName() << "\n";
            return 1;
        }
        host->setState (state);
    }

    if (options.factoryPattern.isNotEmpty())
    {
        juce::MemoryBlock chunk;

        if (auto made = ProjectStateLoading::makeChunkFromFactoryPattern (options.factoryPattern, chunk); made.failed())
        {
            std::cerr << made.getErrorMessage() << "\n";
            return 1;
        }

        std::cout << "Pattern: " << options.factoryPattern << "\n";
        host->setState (chunk);
    }

    if (options.projectFile != juce::File())
    {
        juce::MemoryBlock bytes;
        juce::String text;

        // Takes only a regular file within Pimbra::maxJsonTextBytes, following symbolic links to
        // it.
        if (! Pimbra::BoundedFileReader::readRegularFile (options.projectFile,
                                                          (juce::int64) Pimbra::maxJsonTextBytes,
                                                          bytes,
                                                          Pimbra::BoundedFileReader::Links::follow))
        {
            std::cerr << "Could not read " << options.projectFile.getFullPathName()
                      << " (a regular file of at most 4 MiB)\n";
            return 1;
        }

        // Text that is not valid UTF-8 stops the run before any chunk is made.
        if (! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
        {
            std::cerr << options.projectFile.getFullPathName() << ": not valid UTF-8 text\n";
            return 1;
        }

        juce::MemoryBlock chunk;

        if (auto made = ProjectStateLoading::makeChunkFromProjectText (text, chunk); made.failed())
        {
            std::cerr << options.projectFile.getFullPathName() << ": " << made.getErrorMessage() << "\n";
            return 1;
        }

        host->setState (chunk);
    }

    // Parameters are set after every state restore, so no later restore can overwrite them.
    for (const auto& name : options.parameters.getAllKeys())
    {
        if (! setParameterValue (*host, name, options.parameters[name]))
        {
            std::cerr << "No parameter named \"" << name << "\"\n";
            return 1;
        }
    }

    // Names are checked before playing, so a misspelt parameter fails at once instead of partway
    // through the run. Transport actions need no such check.
    for (const auto& action : options.actions)
    {
        const auto isTransportAction = juce::StringArray { "stop", "play", "tempo", "locate" }.contains (action.name);

        if (! isTransportAction && host->findParameter (action.name) < 0)
        {
            std::cerr << "No parameter named \"" << action.name << "\"\n";
            return 1;
        }
    }

    HostTransport transport;
    transport.tempo = options.tempo;
    transport.positionQuarterNotes = options.start;
    transport.timeSignatureNumerator = options.numerator;
    transport.timeSignatureDenominator = options.denominator;
    transport.isPlaying = true;

    // For example, 3/4 gives 3 quarter notes per bar. At 120 BPM, 2 bars are 6 quarter notes,
    // which is 3 s or 144000 samples at 48 kHz.
    const auto quartersPerBar = 4.0 * options.numerator / options.denominator;
    const auto samplesToPlay = options.seconds > 0.0
                                   ? options.seconds * options.sampleRate
                                   : options.bars * quartersPerBar * 60.0 / options.tempo * options.sampleRate;
    // Rounded up, so a last partial block is played in full. 144000 / 512 = 281.25 gives 282
    // blocks.
    const auto playBlocks = (int) std::ceil (samplesToPlay / options.blockSize);

    if (options.seconds > 0.0)
        std::cout << "Playing " << options.seconds << " s";
    else
        std::cout << "Playing " << options.bars << " bars";

    std::cout << " of " << options.numerator << "/" << options.denominator << " at " << options.tempo << " BPM, "
              << options.sampleRate << " Hz, blocks of " << options.blockSize << " samples, from quarter note "
              << options.start << ":\n";

    auto actions = options.actions;
    // A stable sort keeps the command-line order for actions given the same time.
    std::stable_sort (actions.begin(),
                      actions.end(),
                      [] (const TimedAction& a, const TimedAction& b) { return a.seconds < b.seconds; });
    size_t nextAction = 0;

    std::vector<HostedMidiEvent> events;
    for (int i = 0; i < playBlocks; ++i)
    {
        // Worked out from the block index alone, so the clock runs the same whether playing or
        // stopped. With 512 samples at 48 kHz, an action at 0.5 s lands before block 47, which
        // starts at 0.50133 s (block 46 starts at 0.49067 s).
        const auto blockStartSeconds = (double) i * options.blockSize / options.sampleRate;

        // Every action due by this block's start is applied before the block, so several can apply
        // at once.
        for (; nextAction < actions.size() && actions[nextAction].seconds <= blockStartSeconds; ++nextAction)
        {
            const auto& action = actions[nextAction];
            std::cout << "  at " << juce::String (blockStartSeconds, 3) << " s (block " << i << "): " << action.name
                      << (action.value.isNotEmpty() && action.value != action.name ? "=" + action.value
                                                                                   : juce::String())
                      << "\n";

            if (! applyAction (*host, transport, action))
                return 1;
        }

        // Events from every block build up in one list, printed after the run.
        host->processBlock (transport, events);
    }

    // The stopped blocks take no timed actions.
    transport.isPlaying = false;
    for (int i = 0; i < options.stopBlocks; ++i)
        host->processBlock (transport, events);

    for (const auto& event : events)
    {
        const auto stopped = ! event.transportPlaying;
        // A hair of tolerance: the transport sums its position block by block.
        const auto bar = (int) std::floor (event.quarterNotes / quartersPerBar + 1.0e-9);
        const auto beat = event.quarterNotes - bar * quartersPerBar;
        std::cout << "  sample " << juce::String (event.samplePosition).paddedLeft (' ', 8) << "  "
                  << juce::String::formatted ("q %9.3f  bar %3d beat %5.2f", event.quarterNotes, bar + 1, beat + 1.0)
                  << "  " << describeMessage (event.message) << (stopped ? "  (transport stopped)" : "") << "\n";
    }

    std::cout << events.size() << " MIDI events, output peak " << host->getPeakOutputLevel() << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE stays initialised for the whole run, including the hosted plug-in.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        juce::String arg;

        // Every argument must be valid UTF-8. The message names the failing argument by its
        // position.
        if (! Pimbra::decodeOutsideText (argv[i], std::strlen (argv[i]), arg, Pimbra::ByteOrderMarks::keep))
        {
            std::cerr << "Argument " << i << " is not valid UTF-8\n";
            return 1;
        }

        args.add (arg);
    }

    Options options;
    if (! parseOptions (args, options))
    {
        printUsage();
        // Exit code 2 marks a command-line problem; run returns 1 for failures while running.
        return 2;
    }

    return run (options);
}
