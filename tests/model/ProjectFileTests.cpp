/*
 * Tests the project file envelope and the helpers that read project files from disk.
 * createEnvelope builds the envelope and validateEnvelope reports only the first failing member.
 * isValidUuid checks project ids, readProjectId reads the id from a file, and computeFileSha256
 * hashes a file's bytes. The disk fixture writes through AtomicFileWriter into a TemporaryFolder,
 * and its helpers start from validEnvelope and change one member at a time, so each case differs
 * from a valid file in one respect. The disk tests also cover byte-order marks, pipes, device
 * links, and the size and nesting limits.
 */
#include "model/AtomicFileWriter.h"
#include "model/JsonGuard.h"
#include "model/PortableProject.h"
#include "model/ProjectFile.h"

#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// Five groups of 8, 4, 4, 4 and 12 lowercase hex digits joined by dashes; the id cases derive
// their variants from it.
const juce::String validId = "3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9fa123";

// A minimal project with one section holding one pattern, read through the guarded parser.
juce::var portableProject()
{
    return Pimbra::parseGuardedJson (
        R"({"activeSectionIndex": 0, "sections": [{"name": "Verse", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0,
            "sequence": [{"name": "Beat", "instruments": {"BD": "x...x...x...x..."}}]}]})");
}

// The description is empty here, and validation still accepts it.
juce::var validEnvelope() { return ProjectFile::createEnvelope (validId, "My Song", "", portableProject()); }

/** Sets TZ for the process and restores it when it goes out of scope. */
class ScopedTimeZone
{
public:
    // tzset runs after TZ is set, so the C library's local time conversions use the new zone right
    // away.
    explicit ScopedTimeZone (const char* zone) : variable (std::in_place, "TZ", zone) { tzset(); }

    // The variable is reset before tzset is called. Calling tzset first would leave the library on
    // the test zone after TZ has been restored.
    ~ScopedTimeZone()
    {
        variable.reset();
        tzset();
    }

private:
    // Held in an optional so the destructor can end the variable's lifetime before it calls tzset.
    std::optional<ScopedEnvironmentVariable> variable;
};

class ProjectFileOnDisk : public ::testing::Test
{
protected:
    // Stops the test early if the scratch folder could not be made, since every helper writes into
    // it.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    // A failed write is reported with EXPECT rather than ASSERT, so the file is still returned and
    // the table of cases can go on being built.
    juce::File write (const juce::String& fileName, const juce::String& text)
    {
        const auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (Pimbra::AtomicFileWriter::writeText (file, text).wasOk());
        return file;
    }

    juce::File writeBytes (const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (Pimbra::AtomicFileWriter::writeBytes (file, bytes).wasOk());
        return file;
    }

    /** The valid envelope's text behind a byte-order mark, in UTF-8 or in UTF-16 little-endian. */
    juce::File writeEnvelopeWithByteOrderMark (const juce::String& fileName, bool utf16)
    {
        // Writes the envelope as single-line JSON, which the UTF-16 branch can widen one character
        // at a time.
        const auto text = juce::JSON::toString (validEnvelope(), true);
        juce::MemoryOutputStream bytes;

        // The UTF-16 branch writes a two-byte mark, then each character as a 16-bit unit.
        if (utf16)
        {
            bytes.writeByte ((char) 0xff);
            bytes.writeByte ((char) 0xfe);

            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                bytes.writeShort ((short) *p); // little-endian; the envelope text is ASCII
        }
        else
        {
            bytes.write ("\xef\xbb\xbf", 3);
            bytes.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        return writeBytes (fileName, bytes.getMemoryBlock());
    }

    // The change edits the envelope's shared dynamic object, so the text written afterwards
    // reflects it.
    juce::File writeEnvelope (const juce::String& fileName, const std::function<void (juce::DynamicObject&)>& change)
    {
        auto envelope = validEnvelope();
        change (*envelope.getDynamicObject());
        return write (fileName, juce::JSON::toString (envelope, true));
    }

    // scratch is declared before folder so that it is built first; folder's initialiser reads from
    // it.
    TemporaryFolder scratch { "pimbra-project-file-tests" };
    const juce::File folder = scratch.getFile();
};
} // namespace

TEST (ProjectFileEnvelope, CreatedWithMembersInOrder)
{
    const auto project = portableProject();
    const auto envelope = ProjectFile::createEnvelope (validId, " Name ", "Some words", project);

    auto* object = envelope.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // createEnvelope fixes the member order, and the saved file keeps that order.
    const juce::StringArray expectedOrder { "format", "version",     "projectId", "plugin",
                                            "name",   "description", "savedAt",   "project" };
    juce::StringArray order;

    for (const auto& member : object->getProperties())
        order.add (member.name.toString());

    EXPECT_EQ (order, expectedOrder);
    EXPECT_EQ (envelope["format"].toString(), "ambrel-plugin-project");
    // The version must be stored as an integer, because validation refuses a double 2.0.
    EXPECT_TRUE (envelope["version"].isInt());
    EXPECT_EQ ((int) envelope["version"], 2);
    EXPECT_EQ (envelope["projectId"].toString(), validId);
    EXPECT_EQ (envelope["plugin"].toString(), "Pimbra");
    // The name is stored as given, blanks included; only validation looks at it trimmed.
    EXPECT_EQ (envelope["name"].toString(), " Name ");
    EXPECT_EQ (envelope["description"].toString(), "Some words");
    EXPECT_EQ (envelope["project"], project);
    EXPECT_TRUE (ProjectFile::validateEnvelope (envelope).wasOk());
}

TEST (ProjectFileEnvelope, SavedAtIsLocalTimeWithItsOffset)
{
    // POSIX TZ strings give the offset west of UTC, so "EST5" is five hours behind and is written
    // "-05:00". "UTC0" shows that a zero offset is written as "Z", and "IST-5:30" covers an offset
    // that is not a whole hour.
    const std::vector<std::pair<const char*, const char*>> zones {
        { "UTC0", "Z" },
        { "CET-1", "+01:00" }, // one hour east, no daylight rule
        { "EST5", "-05:00" },
        { "IST-5:30", "+05:30" },
    };

    for (const auto& [zone, suffix] : zones)
    {
        // Declared inside the loop so each zone is restored before the next one is set.
        const ScopedTimeZone timeZone (zone);
        const auto savedAt = validEnvelope()["savedAt"].toString();

        EXPECT_TRUE (savedAt.endsWith (suffix)) << zone << ": " << savedAt;

        // year-month-dayThh:mm:ss.mmm before the offset
        const auto stamp = savedAt.dropLastCharacters ((int) std::strlen (suffix));
        // The stamp has 23 characters. The date takes 10, so the "T" sits at index 10; the time
        // takes 8, so the dot sits at index 19; three digits of milliseconds follow.
        EXPECT_EQ (stamp.length(), 23) << savedAt;
        EXPECT_TRUE (stamp.containsOnly ("0123456789-T:.")) << savedAt;
        EXPECT_EQ (stamp.substring (10, 11), "T");
        EXPECT_EQ (stamp.substring (19, 20), ".");
    }
}

TEST (ProjectFileEnvelope, ValidationReportsTheFirstProblem)
{
    using Change = std::function<void (juce::DynamicObject&)>;

    struct Case
    {
        const char* label;
        Change change;
        const char* expected; // empty: valid
    };

    // Format and plugin are compared case-sensitively. The version must be an integer 2: a double,
    // text or 1 fails, and a 64-bit 2 passes, but 4294967298 (2^32 + 2) fails, so the value is not
    // cut to 32 bits. The id is trimmed and compared without regard to case. The name must be a
    // non-blank string. The description must be present and a string, though it may be empty. The
    // timestamp only has to be non-blank text. The project must be an object or an array. Unknown
    // members are ignored.
    const std::vector<Case> cases {
        { "as created", [] (auto&) {}, "" },
        { "format in capitals",
          [] (auto& o) { o.setProperty ("format", "AMBREL-PLUGIN-PROJECT"); },
          "Not an AMBREL project" },
        { "format missing", [] (auto& o) { o.removeProperty ("format"); }, "Not an AMBREL project" },
        { "version 2.0", [] (auto& o) { o.setProperty ("version", 2.0); }, "Unsupported project version" },
        { "version text", [] (auto& o) { o.setProperty ("version", "2"); }, "Unsupported project version" },
        { "version 1", [] (auto& o) { o.setProperty ("version", 1); }, "Unsupported project version" },
        { "version 64-bit 2", [] (auto& o) { o.setProperty ("version", (juce::int64) 2); }, "" },
        { "version wraps to 2 in 32 bits",
          [] (auto& o) { o.setProperty ("version", (juce::int64) 4294967298LL); },
          "Unsupported project version" },
        { "plugin in another case",
          [] (auto& o) { o.setProperty ("plugin", "pimbra"); },
          "Project belongs to another plugin" },
        { "plugin missing", [] (auto& o) { o.removeProperty ("plugin"); }, "Project belongs to another plugin" },
        { "id upper case with blanks",
          [] (auto& o) { o.setProperty ("projectId", "  " + validId.toUpperCase() + "\t"); },
          "" },
        { "id not a UUID",
          [] (auto& o) { o.setProperty ("projectId", "my-project"); },
          "Project ID is missing or invalid" },
        { "id missing", [] (auto& o) { o.removeProperty ("projectId"); }, "Project ID is missing or invalid" },
        { "name blank", [] (auto& o) { o.setProperty ("name", "   "); }, "Project name is missing" },
        { "name a number", [] (auto& o) { o.setProperty ("name", 5); }, "Project name is missing" },
        { "description missing", [] (auto& o) { o.removeProperty ("description"); }, "Project description is invalid" },
        { "description a number",
          [] (auto& o) { o.setProperty ("description", 1); },
          "Project description is invalid" },
        { "savedAt blank", [] (auto& o) { o.setProperty ("savedAt", "  "); }, "Project timestamp is missing" },
        { "savedAt no date", [] (auto& o) { o.setProperty ("savedAt", "yesterday"); }, "" },
        { "project missing", [] (auto& o) { o.removeProperty ("project"); }, "Project data is missing" },
        { "project a string", [] (auto& o) { o.setProperty ("project", "{}"); }, "Project data is missing" },
        { "project an array", [] (auto& o) { o.setProperty ("project", juce::Array<juce::var>()); }, "" },
        { "extra members ignored", [] (auto& o) { o.setProperty ("colour", "red"); }, "" },
        { "format before version",
          [] (auto& o)
          {
              // Each pair case breaks two members next to each other in checking order and expects
              // the earlier one's message. Together they fix the order format, version, plugin,
              // id, name, description, timestamp, project.
              o.setProperty ("format", "x");
              o.setProperty ("version", 3);
          },
          "Not an AMBREL project" },
        { "version before plugin",
          [] (auto& o)
          {
              o.setProperty ("version", 3);
              o.setProperty ("plugin", "x");
          },
          "Unsupported project version" },
        { "plugin before id",
          [] (auto& o)
          {
              o.setProperty ("plugin", "x");
              o.removeProperty ("projectId");
          },
          "Project belongs to another plugin" },
        { "id before name",
          [] (auto& o)
          {
              o.removeProperty ("projectId");
              o.removeProperty ("name");
          },
          "Project ID is missing or invalid" },
        { "name before description",
          [] (auto& o)
          {
              o.removeProperty ("name");
              o.removeProperty ("description");
          },
          "Project name is missing" },
        { "description before time",
          [] (auto& o)
          {
              o.removeProperty ("description");
              o.removeProperty ("savedAt");
          },
          "Project description is invalid" },
        { "time before project",
          [] (auto& o)
          {
              o.removeProperty ("savedAt");
              o.removeProperty ("project");
          },
          "Project timestamp is missing" },
    };

    for (const auto& testCase : cases)
    {
        // Each case starts from a fresh envelope, so no change carries over to later cases.
        auto envelope = validEnvelope();
        testCase.change (*envelope.getDynamicObject());
        // An empty expected message means the Result must be OK, whose error message is empty.
        EXPECT_EQ (ProjectFile::validateEnvelope (envelope).getErrorMessage(), juce::String (testCase.expected))
            << testCase.label;
    }
}

TEST (ProjectFileEnvelope, NonObjectsAndArrays)
{
    // Undefined, text and numbers are refused as a whole before any member is looked at.
    EXPECT_EQ (ProjectFile::validateEnvelope (juce::var()).getErrorMessage(), "Invalid project file");
    EXPECT_EQ (ProjectFile::validateEnvelope (juce::var ("text")).getErrorMessage(), "Invalid project file");
    EXPECT_EQ (ProjectFile::validateEnvelope (juce::var (2)).getErrorMessage(), "Invalid project file");
    // An array gets past that first check and fails at the format member instead.
    EXPECT_EQ (ProjectFile::validateEnvelope (juce::var (juce::Array<juce::var>())).getErrorMessage(),
               "Not an AMBREL project");
}

TEST (ProjectFileEnvelope, ArrayProjectPassesTheEnvelopeButNotThePortableCheck)
{
    auto envelope = validEnvelope();
    envelope.getDynamicObject()->setProperty ("project", juce::Array<juce::var>());

    EXPECT_TRUE (ProjectFile::validateEnvelope (envelope).wasOk());
    // The envelope's object-or-array rule is looser than the portable check, which accepts only an
    // object.
    EXPECT_EQ (PortableProject::validatePortableProject (envelope["project"]).getErrorMessage(),
               "Portable Pimbra project must be an object");
}

TEST (ProjectFileIds, AcceptsExactlyDashedHexGroups)
{
    // Accepted ids have either case, surrounding whitespace, or all zero digits. Refused ids
    // include one without dashes, one in braces, one with its dash moved while still 36 characters
    // long, and ones that are too short, hold a non-hex digit, use another separator, contain a
    // blank, or are empty.
    const std::vector<std::pair<juce::String, bool>> cases {
        { validId, true },
        { validId.toUpperCase(), true },
        { " " + validId + "\n", true },
        { "00000000-0000-0000-0000-000000000000", true },
        { validId.removeCharacters ("-"), false },
        { "{" + validId + "}", false },
        { "3f2b8c1-9a4d-4e6f-8b21-0c5d7e9fa1234", false }, // first group shortened, 36 characters
        { "3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9fa12", false },
        { "3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9fa12g", false },
        { "3f2b8c1e-9a4d-4e6f-8b21+0c5d7e9fa123", false },
        { "3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9 fa12", false },
        { "", false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (ProjectFile::isValidUuid (text), expected) << text;
}

TEST_F (ProjectFileOnDisk, ReadsTheIdOfProjectFilesOfThisProductOnly)
{
    struct Case
    {
        const char* label;
        juce::File file;
        juce::String expected;
    };

    const auto upperWithBlanks = " " + validId.toUpperCase() + " ";

    // readProjectId is looser than validateEnvelope about the version: 2.0, 2.7 and the text "2"
    // all give the id, while 3 and the wrapped 64-bit value give nothing. It needs only format,
    // plugin, version and id; name and project are not read. The id comes back trimmed but keeps
    // its case. Byte-order marks in UTF-8 and UTF-16 are handled, and invalid UTF-8 anywhere in
    // the file gives "".
    const std::vector<Case> cases {
        { "valid", writeEnvelope ("valid.json", [] (auto&) {}), validId },
        { "id trimmed, case kept",
          writeEnvelope ("upper.json", [&] (auto& o) { o.setProperty ("projectId", upperWithBlanks); }),
          validId.toUpperCase() },
        { "version 2.0", writeEnvelope ("v20.json", [] (auto& o) { o.setProperty ("version", 2.0); }), validId },
        { "version 2.7", writeEnvelope ("v27.json", [] (auto& o) { o.setProperty ("version", 2.7); }), validId },
        { "version text", writeEnvelope ("vtext.json", [] (auto& o) { o.setProperty ("version", "2"); }), validId },
        { "version 3", writeEnvelope ("v3.json", [] (auto& o) { o.setProperty ("version", 3); }), "" },
        { "version wraps to 2 in 32 bits",
          writeEnvelope ("vwrap.json", [] (auto& o) { o.setProperty ("version", (juce::int64) 4294967298LL); }),
          "" },
        { "other product", writeEnvelope ("other.json", [] (auto& o) { o.setProperty ("plugin", "Other"); }), "" },
        { "other format", writeEnvelope ("format.json", [] (auto& o) { o.setProperty ("format", "something"); }), "" },
        { "bad id", writeEnvelope ("badid.json", [] (auto& o) { o.setProperty ("projectId", "abc"); }), "" },
        { "name and project not looked at",
          writeEnvelope ("bare.json",
                         [] (auto& o)
                         {
                             o.removeProperty ("name");
                             o.removeProperty ("project");
                         }),
          validId },
        { "UTF-8 byte-order mark", writeEnvelopeWithByteOrderMark ("bom8.json", false), validId },
        { "UTF-16 byte-order mark", writeEnvelopeWithByteOrderMark ("bom16.json", true), validId },
        { "other JSON", write ("list.json", "[1, 2, 3]"), "" },
        { "not JSON", write ("text.json", "projectId " + validId), "" },
        { "empty file", write ("empty.json", ""), "" },
        { "missing file", folder.getChildFile ("missing.json"), "" },
        { "directory", folder, "" },
        { "only a UTF-8 byte-order mark", writeBytes ("bomonly.json", juce::MemoryBlock ("\xef\xbb\xbf", 3)), "" },
        { "invalid UTF-8 in a member",
          writeBytes ("invalid.json",
                      []
                      {
                          // The single-line text ends with the closing brace, so inserting at
                          // size() - 1 adds one more member inside the object.
                          auto text = juce::JSON::toString (validEnvelope(), true).toStdString();
                          text.insert (text.size() - 1, ", \"x\": \"\xff\"");
                          return juce::MemoryBlock (text.data(), text.size());
                      }()),
          "" },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ (ProjectFile::readProjectId (testCase.file), testCase.expected) << testCase.label;
}

TEST_F (ProjectFileOnDisk, PipesAndDevicesAreNeverWaitedOn)
{
    // A pipe has no writer, so an ordinary read would block for ever; a link to /dev/zero never ends.
    const auto pipe = folder.getChildFile ("pipe.json");
    // A FIFO with no writer, readable and writable only by its owner.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = folder.getChildFile ("zero.json");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));

    // Both calls must return "" for each special file; a call that blocked on the pipe or read
    // /dev/zero would hang the test instead of failing it.
    for (const auto& file : { pipe, zero })
    {
        EXPECT_EQ (ProjectFile::readProjectId (file), "") << file.getFileName();
        EXPECT_EQ (ProjectFile::computeFileSha256 (file), "") << file.getFileName();
    }

    // A link to a regular project file is still read.
    const auto target = writeEnvelope ("target.json", [] (auto&) {});
    const auto link = folder.getChildFile ("link.json");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    // The link is followed, and its hash equals the target's, so the link's target bytes are what
    // get hashed.
    EXPECT_EQ (ProjectFile::readProjectId (link), validId);
    EXPECT_EQ (ProjectFile::computeFileSha256 (link), ProjectFile::computeFileSha256 (target));
}

TEST_F (ProjectFileOnDisk, OversizedOrDeeplyNestedFilesGiveNoId)
{
    const auto envelopeText = juce::JSON::toString (validEnvelope(), true);
    // The unpadded envelope reads normally, so the later failures come from size and nesting
    // alone.
    ASSERT_EQ (ProjectFile::readProjectId (write ("small.json", envelopeText)), validId);

    // The same envelope padded with blanks beyond the outside-JSON size limit is not read.
    const auto padding = juce::String::repeatedString (" ", (int) Pimbra::maxJsonTextBytes);
    EXPECT_EQ (ProjectFile::readProjectId (write ("large.json", envelopeText + padding)), "");

    // Replaces the closing brace with a member nested 100 arrays deep, then closes the object
    // again; the expected empty id shows that depth is beyond what is read.
    auto nested = envelopeText.dropLastCharacters (1) + ", \"deep\": " + juce::String::repeatedString ("[", 100)
                  + juce::String::repeatedString ("]", 100) + "}";
    EXPECT_EQ (ProjectFile::readProjectId (write ("deep.json", nested)), "");
}

TEST_F (ProjectFileOnDisk, HashesFileBytesOrGivesNothing)
{
    EXPECT_EQ (ProjectFile::computeFileSha256 (write ("empty.bin", "")),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (ProjectFile::computeFileSha256 (write ("abc.bin", "abc")),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // More than one 64-byte block, so the whole stream is read and not just the first block.
    const auto longText = juce::String::repeatedString ("a", 1000);
    const auto longHash = ProjectFile::computeFileSha256 (write ("long.bin", longText));
    EXPECT_EQ (longHash, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
    // The digest is written as lowercase hex.
    EXPECT_EQ (longHash, longHash.toLowerCase());

    // A missing file, a directory and a default juce::File all give an empty string instead of a
    // digest.
    EXPECT_EQ (ProjectFile::computeFileSha256 (folder.getChildFile ("missing.bin")), "");
    EXPECT_EQ (ProjectFile::computeFileSha256 (folder), "");
    EXPECT_EQ (ProjectFile::computeFileSha256 (juce::File()), "");

    // No project file is larger than the outside-JSON limit, and a larger file is not read to hash it.
    const auto limit = (int) Pimbra::maxJsonTextBytes;
    // A file of exactly the limit is hashed to 64 hex characters (256 bits); one byte more gives
    // "".
    EXPECT_EQ (ProjectFile::computeFileSha256 (write ("limit.bin", juce::String::repeatedString ("a", limit))).length(),
               64);
    EXPECT_EQ (ProjectFile::computeFileSha256 (write ("over.bin", juce::String::repeatedString ("a", limit + 1))), "");
}
