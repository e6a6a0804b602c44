#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "model/InstrumentTables.h"
#include "processor/engine/ChaoticFill.h"
#include "support/ProfileRequests.h"

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** A project the test hands the plug-in: every pattern is named after it and plays one row, and it has its own
    number of sections, so that a saved project shows whether it is one whole project or a mix. */
struct StressProject
{
    const char* name;
    int sections;
    int row;
    const char* steps;
};

const StressProject restoredA { "Stress A", 1, 0, "x...x...x...x..." };
const StressProject restoredB { "Stress B", 2, 1, "....x.......x..." };
const StressProject fromBridge { "Stress C", 3, 4, "x.x.x.x.x.x.x.x." };

Pimbra::PatternData makePattern (const StressProject& source)
{
    Pimbra::PatternData pattern;
    pattern.name = source.name;
    pattern.section = "Stress";
    pattern.instruments[source.row] = source.steps;
    return pattern;
}

SongMode::SectionedProject makeProject (const StressProject& source)
{
    SongMode::SectionedProject project;

    for (int index = 0; index < source.sections; ++index)
    {
        const auto pattern = makePattern (source);

        SongMode::Section section;
        section.name = juce::String (source.name) + " " + juce::String (index + 1);
        section.speed = 2;
        section.sequence = { pattern, pattern };
        project.sections.push_back (std::move (section));
    }

    project.activeSectionIndex = 0;
    return project;
}

/** Empty when the saved state holds exactly one of the projects, whole; otherwise what is wrong with it. */
juce::String describeTornProject (const juce::MemoryBlock& saved)
{
    const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    if (document == nullptr || ! document->hasTagName ("PimbraState"))
        return "the saved state is no Pimbra state";

    const auto* payload = document->getChildByName ("SectionedProject");

    if (payload == nullptr)
        return "the saved state has no project";

    SongMode::SectionedProject project;
    juce::String error;

    if (! project.parseJson (payload->getStringAttribute ("jsonPayload"), error))
        return "the saved project does not read back: " + error;

    if (project.sections.empty() || project.sections[0].sequence.empty())
        return "the saved project has no pattern";

    const auto name = project.sections[0].sequence[0].name;

    // While the host has the Chaotic Fill on, the selected slot holds the fill's variation of its pattern.
    const auto isOneOf = [] (const Pimbra::PatternData& pattern, const StressProject& source)
    {
        const auto original = makePattern (source);
        const auto chaotic = ChaoticFill::makeVariation (original);

        for (const auto* expected : { &original, &chaotic })
            if (pattern.name == expected->name && pattern.instruments == expected->instruments)
                return true;

        return false;
    };

    for (const auto* source : { &restoredA, &restoredB, &fromBridge })
    {
        if (name != source->name && name != juce::String (source->name) + ChaoticFill::nameSuffix)
            continue;

        if ((int) project.sections.size() != source->sections)
            return juce::String (name) + " with " + juce::String ((int) project.sections.size()) + " sections";

        for (const auto& section : project.sections)
            for (const auto& pattern : section.sequence)
                if (! isOneOf (pattern, *source))
                    return juce::String (name) + " holds the pattern " + juce::String (pattern.name)
                           + " with other rows";

        return {};
    }

    return "a pattern of no project: " + juce::String (name);
}

/** The hosted plug-in used as a DAW uses it from several threads at once: its audio thread plays, a host thread
    saves and restores the song, and the test's own thread (the host's message thread) moves parameters and
    drives the assistant bridge, whose requests the plug-in answers on its own message thread. */
class PluginThreadStressTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        HostedPimbraTest::SetUp();
        ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";
    }

    juce::var send (const juce::DynamicObject::Ptr& request) { return bridge.send (request); }

    juce::var profileOperation (const char* operation, const juce::var& payload)
    {
        auto request = bridge.make (operation);
        request->setProperty ("payload", payload);
        return send (request);
    }

    /** The plug-in's project in portable form with its sections replaced by those of the stress project. */
    juce::var portableFrom (const juce::var& current, const StressProject& source)
    {
        auto project = juce::JSON::parse (juce::JSON::toString (current));
        const auto firstSection = project["sections"][0];
        juce::Array<juce::var> sections;

        for (int index = 0; index < source.sections; ++index)
        {
            auto section = juce::JSON::parse (juce::JSON::toString (firstSection));
            section.getDynamicObject()->setProperty ("name",
                                                     juce::String (source.name) + " " + juce::String (index + 1));

            auto pattern = juce::JSON::parse (juce::JSON::toString (section["sequence"][0]));
            pattern.getDynamicObject()->setProperty ("name", source.name);
            pattern.getDynamicObject()->setProperty (
                "instruments",
                ProfileRequests::object ({ { juce::String (Pimbra::instrumentCode (source.row)), source.steps } }));
            section.getDynamicObject()->setProperty ("sequence", juce::Array<juce::var> { pattern, pattern });
            sections.add (section);
        }

        project.getDynamicObject()->setProperty ("sections", sections);
        return project;
    }

    /** Sets the bridge's project; true when it was taken, false when a restore on the host thread changed the
        project between the read and the set. The bridge reads, applies, checks and rolls back in one hold of the
        model, so a restore never lands between an apply and its check: no mismatch, and no rollback that would
        put an older project over the restored song. */
    bool trySetFromBridge (const juce::String& changeId)
    {
        const auto current = send (bridge.make ("get_json"));
        EXPECT_TRUE ((bool) current["ok"]) << current["errorMessage"].toString();

        auto set = bridge.make ("set_json");
        set->setProperty ("project", portableFrom (current["project"], fromBridge));
        set->setProperty ("expectedRevision", current["revision"]);
        set->setProperty ("changeId", changeId);
        const auto answer = send (set);

        if ((bool) answer["ok"])
            return true;

        const auto code = answer["errorCode"].toString();
        EXPECT_EQ (code, "REVISION_CONFLICT") << answer["errorMessage"].toString();
        return false;
    }

    /** A few tries, as a tool does after a revision conflict. */
    bool setFromBridge (int round)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
            if (trySetFromBridge ("stress-" + juce::String (round) + "-" + juce::String (attempt)))
                return true;

        return false;
    }

    HostedBridge bridge;
};

TEST_F (PluginThreadStressTest, PlayingSavingRestoringAndEditingAtOnceKeepEverySavedSongWholeAndNoNoteHangs)
{
    // Two user profiles on other notes and channels, so that switching between them re-routes what plays.
    juce::StringArray profileIds { "gm_standard" };

    for (const auto& [name, note, channel] : { std::tuple { "Stress Kit", 60, 5 }, std::tuple { "Other Kit", 40, 9 } })
    {
        const auto created = profileOperation (
            ProfileRequests::create,
            ProfileRequests::object ({ { "profile", ProfileRequests::profileJson (name, note, channel) } }));
        ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
        profileIds.add (created["payload"]["profile"]["profileId"].toString());
    }

    const auto stateA = makePimbraStateChunk (makeProject (restoredA).toJson (true));
    const auto stateB = makePimbraStateChunk (makeProject (restoredB).toJson (true));
    host->setState (stateA);

    // Restores and profile switches tell the host from threads other than its message thread.
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    std::atomic<bool> stop { false }, playerDone { false }, saverDone { false };
    std::atomic<int> blocksPlayed { 0 }, notesPlayed { 0 }, songsSaved { 0 };
    std::set<std::pair<int, int>> soundingNotes; // (channel, note); the player's own
    std::vector<juce::String> tornSongs; // the saver's own

    std::thread player (
        [&]
        {
            transport.isPlaying = true;
            std::vector<HostedMidiEvent> events;

            const auto playOneBlock = [&]
            {
                events.clear();
                host->processBlock (transport, events);

                for (const auto& event : events)
                {
                    const auto key = std::pair { event.message.getChannel(), event.message.getNoteNumber() };

                    if (event.message.isNoteOn())
                    {
                        soundingNotes.insert (key);
                        notesPlayed.fetch_add (1);
                    }
                    else if (event.message.isNoteOff())
                    {
                        soundingNotes.erase (key);
                    }
                }
            };

            while (! stop.load())
            {
                playOneBlock();
                blocksPlayed.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            // The transport stops: every note still sounding gets its note-off.
            transport.isPlaying = false;

            for (int block = 0; block < 4; ++block)
                playOneBlock();

            playerDone.store (true);
        });

    std::thread saver (
        [&]
        {
            for (int cycle = 0; ! stop.load(); ++cycle)
            {
                const auto saved = host->getState();

                if (const auto problem = describeTornProject (saved); problem.isNotEmpty())
                    tornSongs.push_back (problem);

                songsSaved.fetch_add (1);
                host->setState (cycle % 3 == 2 ? saved : (cycle % 2 == 0 ? stateB : stateA));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            saverDone.store (true);
        });

    int bridgeSets = 0;

    for (int round = 0; round < 8; ++round)
    {
        if (setFromBridge (round))
            ++bridgeSets;

        const auto activated =
            profileOperation (ProfileRequests::setActive,
                              ProfileRequests::object ({ { "profileId", profileIds[round % profileIds.size()] } }));
        EXPECT_TRUE ((bool) activated["ok"]) << activated["errorMessage"].toString();

        host->setParameter ("Mute Kick", (float) (round % 2));
        host->setParameter ("Section", (float) (round % 3) / 2.0f);
        host->setParameter ("Chaotic Fill", round % 4 == 3 ? 1.0f : 0.0f);
        HostedBridge::handleHostMessages();
    }

    // A restore waits for the host's message thread (JUCE's hosting takes its lock), so this thread goes on
    // handling the host's messages until both threads are done.
    stop.store (true);
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return playerDone.load() && saverDone.load(); }));
    player.join();
    saver.join();

    EXPECT_TRUE (tornSongs.empty()) << tornSongs.size() << " saved songs were not whole, first: "
                                    << (tornSongs.empty() ? juce::String() : tornSongs.front());
    EXPECT_TRUE (soundingNotes.empty()) << soundingNotes.size() << " notes were left sounding";
    EXPECT_GT (bridgeSets, 0) << "no project from the bridge was taken between the restores";
    EXPECT_GT (songsSaved.load(), 0);
    EXPECT_GT (notesPlayed.load(), 0) << "over " << blocksPlayed.load() << " blocks";

    // The instance still works as one: a restore on this thread is what it saves and plays.
    host->setState (stateA);
    EXPECT_EQ (describeTornProject (host->getState()), juce::String());
    EXPECT_TRUE ((bool) send (bridge.make ("get_json"))["ok"]);
}
} // namespace
