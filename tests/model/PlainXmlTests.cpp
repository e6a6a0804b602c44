/*
 * Checks that readPlainXml and isPlainXml accept a plain subset of XML and refuse the rest. The
 * accepted subset is elements, quoted attributes, text, entity references and a leading processing
 * instruction. Doctype declarations, comments, CDATA, inner instructions, stray text and invalid
 * UTF-8 are refused. Output written by juce::XmlElement is read back, entity decoding and repeated
 * attributes are checked, and refused inputs are listed under labels. Each PlainXmlLimits bound is
 * probed at its value and one past it, first with small custom limits and then with the defaults.
 */
#include "model/PlainXml.h"
#include "support/UncheckedText.h"

#include <gtest/gtest.h>

namespace
{
using Pimbra::PlainXmlLimits;
using Pimbra::readPlainXml;

// Every input that carries bytes such as 0xFF or a lone 0xC0, which are not valid UTF-8, is built
// through this.
juce::String rawText (const std::string& bytes) { return uncheckedText (bytes); }

juce::String repeated (juce::StringRef text, int times) { return juce::String::repeatedString (text, times); }

TEST (PlainXml, ReadsTheFrameworksOwnOutput)
{
    juce::XmlElement root ("PimbraState");
    // The value mixes a two-byte UTF-8 character with quote, angle brackets, ampersand,
    // apostrophe, newline and tab, so the reader must undo the framework's own escaping.
    root.setAttribute ("selectedSection", juce::String::fromUTF8 ("Ch\xc3\xb6rus \"<&>'\n\t"));
    root.setAttribute ("octaveOffset", -2);
    auto* child = root.createNewChildElement ("SectionedProject");
    child->setAttribute ("jsonPayload", "{\"a\": [1, \"x\"]}");
    root.createNewChildElement ("NoteLayers")->createNewChildElement ("Instrument")->setAttribute ("id", 3);

    const auto read = readPlainXml (root.toString());
    ASSERT_TRUE (read.has_value());
    // The tag matches here in lower case, so tag lookups ignore case, while attribute names keep
    // theirs.
    EXPECT_TRUE (read->hasTagName ("pimbrastate"));
    EXPECT_EQ (read->getStringAttribute ("selectedSection"), root.getStringAttribute ("selectedSection"));
    EXPECT_EQ (read->getStringAttribute ("octaveOffset"), "-2");
    EXPECT_FALSE (read->hasAttribute ("octaveoffset")) << "attribute names keep their case";
    ASSERT_NE (read->getChildByName ("sectionedproject"), nullptr);
    EXPECT_EQ (read->getChildByName ("SectionedProject")->getStringAttribute ("jsonPayload"), "{\"a\": [1, \"x\"]}");
    EXPECT_EQ (read->getChildByName ("NoteLayers")->children.at (0).getStringAttribute ("id"), "3");
    // Only the two direct children count; Instrument is nested one level further down.
    EXPECT_EQ (read->children.size(), 2u);
}

TEST (PlainXml, EntitiesAndRepeatedAttributes)
{
    // x holds every named entity, &AMP; in upper case, and numeric references; &#0;, the surrogate
    // &#xD800; and &#1234567;, above U+10FFFF, each decode to U+FFFD, giving the three replacement
    // characters expected. The single-quoted b holds a double quote and '/>' as plain value text.
    const auto read =
        readPlainXml ("<?xml version=\"1.0\"?>\n<a x=\"&AMP;&quot;&apos;&lt;&gt;&#65;&#x42;&#0;&#xD800;&#1234567;\" "
                      "x=\"second\" b='a\"/>'>&lt;text&#10;<c/></a>");
    ASSERT_TRUE (read.has_value());
    // The repeated x="second" does not replace the first value.
    EXPECT_EQ (read->getStringAttribute ("x"), juce::String::fromUTF8 ("&\"'<>AB\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"));
    EXPECT_EQ (read->getStringAttribute ("b"), "a\"/>");
    EXPECT_TRUE (read->getBoolAttribute ("missing", true));
    // The escaped text between the tags is not a child; only <c/> is.
    EXPECT_EQ (read->children.size(), 1u);
}

TEST (PlainXml, RefusesWhatIsNotPlainOrNotValidText)
{
    // Each label states the reason for refusal; every entry must yield an empty optional.
    const std::vector<std::pair<const char*, juce::String>> table {
        { "empty", "" },
        { "text only", "not xml" },
        { "text before the root", "x<a/>" },
        { "declaration", "<!DOCTYPE a><a/>" },
        { "comment inside", "<a><!-- c --></a>" },
        { "cdata", "<a><![CDATA[x]]></a>" },
        { "instruction inside", "<a><?p?>x</a>" },
        { "unterminated instruction", "<?xml <a/>" },
        { "unterminated element", "<a><b></b>" },
        { "unterminated value", "<a b=\"x/>" },
        { "unquoted value", "<a b=x/>" },
        { "mismatched closing tag", "<a></b>" },
        { "closing tag ending in a slash", "<a></a/>" },
        { "unknown entity", "<a>&q;</a>" },
        { "entity without semicolon", "<a b=\"&amp\"/>" },
        { "empty numeric entity", "<a b=\"&#;\"/>" },
        { "long numeric entity", "<a b=\"&#1234567890123;\"/>" },
        { "0xFF in element text", rawText ("<a>\xff</a>") },
        { "0xFF in an attribute value", rawText ("<a b=\"\xff\"/>") },
        { "0xFF in an instruction", rawText ("<?\xff?><a/>") },
        { "0xFF after the root", rawText ("<a/>\xff") },
        { "lone lead byte at the end", rawText ("<a/>\xc0") },
        { "0xFF hiding closing tags", rawText ("<r>" + std::string (20, 'x') + "\xff</r>") },
    };

    for (const auto& [name, text] : table)
        EXPECT_FALSE (readPlainXml (text).has_value()) << name;
}

TEST (PlainXml, NestingHiddenBehindInvalidBytesIsRefused)
{
    // Each "<a>" + 0xFF + "</a>" looks closed to a byte-wise reader but not to the framework's character
    // pointer, which jumps over the closing tag's "<": the framework's parser would recurse 50,000 deep.
    std::string text = "<r>";

    for (int i = 0; i < 50000; ++i)
        text += "<a>\xff</a>";

    // Refusal is expected because of the invalid bytes, whatever the nesting count.
    EXPECT_FALSE (readPlainXml (rawText (text + "</r>")).has_value());
}

TEST (PlainXml, LimitsOfDepthChildrenAttributesElementsAndNames)
{
    // Small limits let short documents reach each bound.
    PlainXmlLimits limits;
    limits.maxDepth = 3;
    limits.maxChildren = 4;
    limits.maxAttributes = 2;
    limits.maxElements = 8;
    limits.maxDocumentAttributes = 3;
    limits.maxNameBytes = 4;

    // Depth counts the root as level one, so a, b, c is three. Elements counts every element: one
    // a, two b and five c make eight. The document total applies on its own: the last b has two
    // attributes, within the per-element bound of 2, yet four in all exceeds 3. Name bytes cover
    // opening, attribute and closing names.
    const std::vector<std::tuple<const char*, juce::String, bool>> table {
        { "three levels", "<a><b><c/></b></a>", true },
        { "four levels", "<a><b><c><d/></c></b></a>", false },
        { "four children", "<a>" + repeated ("<b/>", 4) + "</a>", true },
        { "five children", "<a>" + repeated ("<b/>", 5) + "</a>", false },
        { "two attributes", "<a x=\"1\" y=\"2\"/>", true },
        { "three attributes", "<a x=\"1\" y=\"2\" z=\"3\"/>", false },
        { "eight elements", "<a><b>" + repeated ("<c/>", 3) + "</b><b>" + repeated ("<c/>", 2) + "</b></a>", true },
        { "nine elements", "<a><b>" + repeated ("<c/>", 3) + "</b><b>" + repeated ("<c/>", 3) + "</b></a>", false },
        { "three attributes in the document", "<a x=\"1\"><b y=\"2\"/><b z=\"3\"/></a>", true },
        { "four attributes in the document", "<a x=\"1\"><b y=\"2\"/><b z=\"3\" w=\"4\"/></a>", false },
        { "names of four bytes", "<abcd wxyz=\"1\"></abcd>", true },
        { "element name of five bytes", "<abcde/>", false },
        { "attribute name of five bytes", "<a vwxyz=\"1\"/>", false },
        { "closing name of five bytes", "<abcd>x</abcde>", false },
    };

    for (const auto& [name, text, accepted] : table)
        EXPECT_EQ (readPlainXml (text, limits).has_value(), accepted) << name;

    // The default limits leave room for every document the plug-in writes and far more.
    EXPECT_TRUE (Pimbra::isPlainXml ("<a>" + repeated ("<b x=\"1\"/>", 4096) + "</a>"));
    EXPECT_FALSE (Pimbra::isPlainXml ("<a>" + repeated ("<b/>", 4097) + "</a>"));
    EXPECT_FALSE (Pimbra::isPlainXml (repeated ("<a>", 17) + repeated ("</a>", 17)));
    EXPECT_TRUE (Pimbra::isPlainXml (repeated ("<a>", 16) + repeated ("</a>", 16)));
    // Groups of 4,096 children with four attributes each hold the most attributes a document may have.
    const auto groups = PlainXmlLimits {}.maxDocumentAttributes / (4096 * 4);
    const auto fullGroups = repeated ("<g>" + repeated ("<b w=\"1\" x=\"2\" y=\"3\" z=\"4\"/>", 4096) + "</g>", groups);
    EXPECT_TRUE (Pimbra::isPlainXml ("<a>" + fullGroups + "</a>"));
    EXPECT_FALSE (Pimbra::isPlainXml ("<a v=\"0\">" + fullGroups + "</a>"));
    EXPECT_TRUE (Pimbra::isPlainXml ("<a " + repeated ("x", 256) + "=\"1\"/>"));
    EXPECT_FALSE (Pimbra::isPlainXml ("<a " + repeated ("x", 257) + "=\"1\"/>"));
}
} // namespace
