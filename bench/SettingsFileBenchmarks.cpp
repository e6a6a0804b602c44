#include "kit/services/SettingsStore.h"
#include "model/JsonGuard.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>

// The settings file at its worst accepted shapes: exactly the size limit, in the store's own form (so that a
// change fits as written), with one long string or with the most values the JSON guard lets through. Each read
// and each change reads the whole file under the locks; a change also checks its text as the reader would and
// writes it through a temporary file. Each case reports whether every read and change succeeded ("ok" 1).

namespace
{
using ambrel::SettingsStore;

/** A settings object holding the user's scale and a padding member, made up to exactly the size limit in the
    store's own form by a string of the right length. */
juce::String settingsTextAtTheLimit (bool mostValues)
{
    const auto make = [mostValues] (int stringLength)
    {
        auto* ui = new juce::DynamicObject();
        ui->setProperty ("scale", 1.25);
        juce::var padding (juce::String::repeatedString ("x", stringLength));

        if (mostValues)
        {
            // Every value the guard allows: the root, "ui", its scale, the array, its string and "schema".
            juce::Array<juce::var> values { padding };

            for (int i = 0; i < Pimbra::maxJsonValues - 6; ++i)
                values.add (0);

            padding = values;
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("ui", juce::var (ui));
        root->setProperty ("padding", padding);
        root->setProperty ("schema", 1);
        return juce::JSON::toString (juce::var (root), true, 15);
    };

    const auto without = (int) make (0).getNumBytesAsUTF8();
    return make ((int) SettingsStore::maxFileBytes - without);
}

struct SettingsAtTheLimit
{
    explicit SettingsAtTheLimit (bool mostValues)
    {
        const auto text = settingsTextAtTheLimit (mostValues);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        ok = file.getSize() == SettingsStore::maxFileBytes;
    }

    TemporaryUserFolders folders;
    SettingsStore store { "AMBREL/Pimbra" };
    juce::File file = store.getSettingsFile();
    bool ok = false;
};

void BM_ReadSettingsFileAtTheLimit (benchmark::State& state, bool mostValues)
{
    SettingsAtTheLimit settings (mostValues);

    for (auto _ : state)
    {
        const auto section = settings.store.readSection ("ui");
        settings.ok = settings.ok && section.has_value() && (double) section->getProperty ("scale", 0.0) == 1.25;
    }

    state.counters["ok"] = settings.ok ? 1.0 : 0.0;
}

void BM_ChangeSettingsFileAtTheLimit (benchmark::State& state, bool mostValues)
{
    SettingsAtTheLimit settings (mostValues);
    int changes = 0;

    // 1.25 and 1.75 take as many bytes, so every change fits the limit the file already reached.
    for (auto _ : state)
        settings.ok = settings.ok && settings.store.setValue ("ui", "scale", ++changes % 2 == 0 ? 1.25 : 1.75);

    settings.ok = settings.ok && settings.file.getSize() == SettingsStore::maxFileBytes;
    state.counters["ok"] = settings.ok ? 1.0 : 0.0;
}
} // namespace

BENCHMARK_CAPTURE (BM_ReadSettingsFileAtTheLimit, OneLongString, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ReadSettingsFileAtTheLimit, MostValues, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ChangeSettingsFileAtTheLimit, OneLongString, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ChangeSettingsFileAtTheLimit, MostValues, true)->Unit (benchmark::kMillisecond);
