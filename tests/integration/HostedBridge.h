#pragma once

#include "kit/bridge/McpBridgeTestSupport.h"
#include "model/AtomicFileWriter.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace juce
{
// One step of JUCE's Linux message loop (juce_linux_Messaging.cpp); JUCE_MODAL_LOOPS_PERMITTED is off, so the
// public runDispatchLoopUntil is not compiled.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** While it lives, JUCE's host-side assertion that a plug-in asked the host to restart its component (to mark
    the song modified or re-read parameter texts) off the host's UI thread is passed over; every other message
    goes on to the logger that was installed before.

    On Linux a JUCE plug-in without an open editor runs its timers on a message thread of its own, so every
    host notification its bridge causes arrives on that thread; JUCE's hosting copes with it (it defers the
    restart to its own message thread) but asserts. Any other assertion fails the running test, as the test
    main's logger does. */
class ScopedOffThreadRestartAllowance final : public juce::Logger
{
public:
    ScopedOffThreadRestartAllowance() : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    ~ScopedOffThreadRestartAllowance() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
            std::cerr << message << std::endl;
        else if (message.contains ("juce_VST3PluginFormat.cpp"))
            ++passedOver;
        else
            ADD_FAILURE() << message;
    }

    std::atomic<int> passedOver { 0 };

private:
    juce::Logger* previous;
};

/** Drives a hosted plug-in's assistant bridge as the outside tool does: finds the instance through its
    presence file, writes whole request files and waits for the response files.

    Without an open editor the hosted module runs its timers on the framework's plug-in message thread, so
    waiting is polling the files. The host's own messages are handled meanwhile, as a DAW's loop would: the
    restarts the plug-in asked for, and the plug-in's timers whenever it runs them on the host's loop. */
class HostedBridge
{
public:
    /** Generous, so that a loaded machine is no failure; a working instance answers in well under a second. */
    static constexpr int defaultTimeoutMs = 30000;

    /** The folder all instances share for this user. */
    static juce::File getInstancesFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("AMBREL/MCP/bridge/v1/instances");
    }

    /** The instance folders that hold a presence file right now. */
    static juce::Array<juce::File> findInstanceFolders()
    {
        juce::Array<juce::File> found;

        for (const auto& entry :
             juce::RangedDirectoryIterator (getInstancesFolder(), false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile ("presence.json").existsAsFile())
                found.add (entry.getFile());

        return found;
    }

    /** Polls until the condition holds or the time runs out, handling the host's messages in between; true
        when it held. */
    template <typename Condition>
    static bool waitUntil (Condition&& condition, int timeoutMs = defaultTimeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            handleHostMessages();
            juce::Thread::sleep (1);
        }

        return true;
    }

    /** Handles the messages pending on the host's message thread, when called on it; a bounded number, so
        that a stream of new ones cannot hold the caller. */
    static void handleHostMessages()
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;

        for (int handled = 0; handled < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++handled)
        {
        }
    }

    /** Waits for one new instance folder beside those in known; false when none appears. */
    bool attach (const juce::Array<juce::File>& known = {})
    {
        return waitUntil (
            [this, &known]
            {
                for (const auto& folder : findInstanceFolders())
                    if (! known.contains (folder))
                    {
                        instanceFolder = folder;
                        instanceId = folder.getFileName();
                        return true;
                    }

                return false;
            });
    }

    juce::var readPresence() const { return readJsonFile (instanceFolder.getChildFile ("presence.json")); }

    juce::File requestFile (const juce::String& name) const
    {
        return instanceFolder.getChildFile ("requests").getChildFile (name);
    }

    juce::File responseFile (const juce::String& id) const
    {
        return instanceFolder.getChildFile ("responses").getChildFile (id + ".json");
    }

    McpRequestBuilder builder() const { return { instanceId, juce::Time::currentTimeMillis() }; }

    /** A request envelope with a fresh request id. */
    juce::DynamicObject::Ptr make (const juce::String& operation)
    {
        return builder().make ("req-" + juce::String (++requestNumber), operation);
    }

    /** Writes the request as one whole file, as the tool does. */
    void write (const juce::String& fileName, const juce::String& text) const
    {
        Pimbra::AtomicFileWriter::writeText (requestFile (fileName),
                                             text,
                                             Pimbra::AtomicFileWriter::LineEnds::asGiven,
                                             Pimbra::AtomicFileWriter::Access::ownerOnly,
                                             Pimbra::AtomicFileWriter::Durability::unsynced);
    }

    /** Waits for the answer filed under id; void when none comes in time. */
    juce::var waitForResponse (const juce::String& id, int timeoutMs = defaultTimeoutMs) const
    {
        const auto file = responseFile (id);

        if (! waitUntil ([&file] { return file.existsAsFile(); }, timeoutMs))
            return {};

        return readJsonFile (file);
    }

    /** Writes the request and waits for its answer. */
    juce::var send (const juce::DynamicObject::Ptr& request)
    {
        const auto id = request->getProperty ("requestId").toString();
        write (id + ".json", juce::JSON::toString (juce::var (request.get())));
        return waitForResponse (id);
    }

    juce::File instanceFolder;
    juce::String instanceId;
    int requestNumber = 0;
};
