#pragma once

#include "kit/bridge/McpBridgeTestSupport.h"
#include "kit/bridge/McpPluginBridge.h"

#include <gtest/gtest.h>

/** A bridge whose project is a plain JSON value held by the test, driven tick by tick with a clock the test
    sets. Faults of the processor side (a failing apply, an apply that stores a different form, a failing
    export) are switched on by flags. */
class McpBridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = makeProject ("Intro", "x...");
        bridge = makeBridge();
        ASSERT_TRUE (bridge->isInitialised()) << bridge->getLastError();
    }

    void TearDown() override { bridge.reset(); }

    static juce::var makeProject (const juce::String& sectionName, const juce::String& kick)
    {
        const auto section = makeJsonObject ({ { "name", sectionName }, { "kick", kick } });
        return makeJsonObject (
            { { "sections", juce::var (juce::Array<juce::var> { section }) }, { "activeSectionIndex", 0 } });
    }

    static juce::var copyOf (const juce::var& value) { return juce::JSON::parse (juce::JSON::toString (value)); }

    ambrel::McpPluginBridge::Callbacks makeCallbacks()
    {
        ambrel::McpPluginBridge::Callbacks callbacks;
        callbacks.exportJson = [this] { return failExport ? juce::var() : copyOf (project); };
        callbacks.validateJson = [] (const juce::var& candidate) {
            return candidate.hasProperty ("invalid") ? juce::Result::fail ("The project is not valid")
                                                     : juce::Result::ok();
        };
        callbacks.applyJson = [this] (const juce::var& candidate) -> ambrel::McpApplyOutcome
        {
            // The processor's apply checks the project as validateJson does; a refusal changes nothing.
            if (candidate.hasProperty ("invalid"))
                return ambrel::McpApplyOutcome::refusedBecause ("The project is not valid");

            ++applyCount;

            if (failApply)
                return juce::Result::fail ("The project could not be applied");

            project = copyOf (candidate);

            // A processor that keeps a different form than it was given: the quirk is dropped, or a mark is
            // added to everything (so that even the way back differs).
            project.getDynamicObject()->removeProperty ("quirk");

            if (storeEverythingDifferently)
                project.getDynamicObject()->setProperty ("storedBy", "processor");

            return juce::Result::ok();
        };
        callbacks.describe = [this] { return description; };
        callbacks.onProjectChanged = [this] (const juce::String& changeId) { changeNotices.add (changeId); };
        callbacks.productResource = productResource;
        return callbacks;
    }

    /** The bridge reads the test's clocks: clockMs as its steady clock, and the wall clock that far off it. */
    void setClocks (ambrel::McpPluginBridge::Options& options)
    {
        options.steadyClock = [this] { return clockMs; };
        options.clock = [this] { return clockMs + wallClockStepMs; };
    }

    std::unique_ptr<ambrel::McpPluginBridge> makeBridge()
    {
        ambrel::McpPluginBridge::Options options;
        setClocks (options);
        options.maxWorkPerTickMs = maxWorkPerTickMs;
        return std::make_unique<ambrel::McpPluginBridge> (makeCallbacks(), options);
    }

    McpRequestBuilder builder() const { return { bridge->getInstanceId(), clockMs + wallClockStepMs }; }

    juce::File requestFile (const juce::String& name) const { return bridge->getRequestsFolder().getChildFile (name); }

    juce::File responseFile (const juce::String& id) const
    {
        return bridge->getResponsesFolder().getChildFile (id + ".json");
    }

    void writeRequest (const juce::String& fileName, const juce::var& body) const
    {
        ASSERT_TRUE (requestFile (fileName).replaceWithText (juce::JSON::toString (body)));
    }

    /** Writes the request, runs one tick and returns the response filed under the request's id. */
    juce::var send (const juce::DynamicObject::Ptr& request)
    {
        const auto id = request->getProperty ("requestId").toString();
        writeRequest (id + ".json", juce::var (request.get()));
        bridge->tick();
        return readJsonFile (responseFile (id));
    }

    juce::DynamicObject::Ptr makeRequest (const juce::String& operation)
    {
        return builder().make ("req-" + juce::String (++requestNumber), operation);
    }

    /** A set_json of the project at the current revision under a fresh change id. */
    juce::var setJson (const juce::var& newProject, juce::int64 expectedRevision = -1)
    {
        auto request = makeRequest ("set_json");
        request->setProperty ("project", newProject);
        request->setProperty ("expectedRevision", expectedRevision > 0 ? expectedRevision : currentRevision());
        request->setProperty ("changeId", "change-" + juce::String (requestNumber));
        return send (request);
    }

    juce::var undo (juce::int64 expectedRevision = -1)
    {
        auto request = makeRequest ("undo");
        request->setProperty ("expectedRevision", expectedRevision > 0 ? expectedRevision : currentRevision());
        request->setProperty ("changeId", "undo-" + juce::String (requestNumber));
        return send (request);
    }

    juce::int64 currentRevision() const { return bridge->getCurrentSnapshot().revision; }

    static juce::String codeOf (const juce::var& response) { return response["errorCode"].toString(); }
    static juce::String messageOf (const juce::var& response) { return response["errorMessage"].toString(); }

    juce::var project;
    juce::int64 clockMs = 1700000000000; // steady; the wall clock follows it unless a test steps it
    juce::int64 wallClockStepMs = 0; // how far the wall clock was set off the steady one
    int maxWorkPerTickMs = 60000; // the count limit decides here, however slow the machine (sanitizers)
    int applyCount = 0;
    int requestNumber = 0;
    juce::StringArray changeNotices;
    bool failApply = false;
    bool storeEverythingDifferently = false;
    bool failExport = false;
    ambrel::McpPluginBridge::Description description { "Pimbra", "1.1.0", "", "Intro", 1, true, "" };
    std::function<
        juce::Result (const juce::String&, const juce::var&, ambrel::McpPluginBridge::ProductResourceResponse&)>
        productResource;
    std::unique_ptr<ambrel::McpPluginBridge> bridge;
};
