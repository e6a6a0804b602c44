#pragma once

#include "model/JsonSyntax.h"
#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

/** A JSON reader that is not the plug-in's: python3's json module, strict as the standard is (RFC 8259: no control
    character raw inside a string, only the escapes \" \\ \/ \b \f \n \r \t \uXXXX, no NaN or Infinity, only the
    four white space characters). What another program (the outside assistant, a text editor's JSON check, a
    script) makes of the plug-in's files. */
namespace StandardJsonReader
{
/** The script reads each file named on its command line as UTF-8 and prints one line for each it refuses. */
inline const char* const script = R"(
import json, sys

def refuse_constant(name):
    raise ValueError("not JSON: " + name)

for path in sys.argv[1:]:
    try:
        with open(path, encoding="utf-8", errors="strict") as f:
            json.loads(f.read(), parse_constant=refuse_constant)
    except Exception as e:
        print(path.rsplit("/", 1)[-1] + ": " + str(e).replace("\n", " "))
)";

/** What the reader says of each text it refuses, with the text's name ("name: reason"); empty when it reads them
    all. One process reads every text. Where python3 cannot be started, the same strict grammar is checked by
    Pimbra::isJsonText, which none of the writers use. */
inline std::vector<std::string> refusals (const std::vector<std::pair<std::string, std::string>>& namedTexts)
{
    TemporaryFolder folder ("pimbra-standard-json");
    juce::StringArray command { "python3", "-c", script };

    for (size_t i = 0; i < namedTexts.size(); ++i)
    {
        const auto file = folder.getFile().getChildFile (juce::String ((int) i) + ".json");
        const auto& bytes = namedTexts[i].second;
        file.replaceWithData (bytes.data(), bytes.size());
        command.add (file.getFullPathName());
    }

    std::vector<std::string> refused;
    juce::ChildProcess python;

    if (python.start (command))
    {
        const auto output = python.readAllProcessOutput();
        python.waitForProcessToFinish (60000);

        for (const auto& line : juce::StringArray::fromLines (output))
        {
            if (line.isEmpty())
                continue;

            const auto index = line.upToFirstOccurrenceOf (".json", false, false).getIntValue();
            refused.push_back (namedTexts[(size_t) index].first + ": "
                               + line.fromFirstOccurrenceOf (": ", false, false).toStdString());
        }

        if (python.getExitCode() != 0)
            refused.push_back ("python3 failed: " + output.toStdString());

        return refused;
    }

    for (const auto& [name, bytes] : namedTexts)
        if (! Pimbra::isJsonText (bytes.data(), bytes.size()))
            refused.push_back (name + ": not JSON");

    return refused;
}
} // namespace StandardJsonReader
