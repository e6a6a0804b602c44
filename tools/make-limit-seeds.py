#!/usr/bin/env python3
"""Writes the fuzz seeds that reach the readers' bounds: a parameter tree with as many children as one
element may have, the most sections with empty chains beside a live pattern with the most tags, the longest
names and the most note layers, chains full of such patterns, and payloads that together use all the JSON
values that the payloads of one state share (or more). Run from the repository's root; the seeds are
committed, so this runs again only when the bounds change."""

import json
import struct
from pathlib import Path

MAX_CHILDREN = 4096  # children of one element in the host state
MAX_SECTIONS = 64  # sections kept from a restored project
MAX_CHAIN = 16  # patterns in a chain
MAX_NAME_BYTES = 256
MAX_TAGS = 16
MAX_TAG_BYTES = 64
MAX_LAYERS = 128
MAX_PAYLOAD_VALUES = 65536  # JSON values that the payloads of one state share
ROWS = ["BD", "SN", "D1", "D2", "CH", "OH"]

seeds = Path("fuzz/seeds")


def bounded_pattern(name):
    return {
        "name": (name + " " + "n" * MAX_NAME_BYTES)[:MAX_NAME_BYTES],
        "section": "s" * MAX_NAME_BYTES,
        "tags": [("tag %d " % i + "t" * MAX_TAG_BYTES)[:MAX_TAG_BYTES] for i in range(MAX_TAGS)],
        "instruments": {row: "x.g.a.[xx]3.x.g.a.[xgx]4." for row in ROWS},
        "note_layers": {row: [(i * 7 + r) % 128 for i in range(MAX_LAYERS)] for r, row in enumerate(ROWS)},
    }


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def attribute(text):
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("\n", "&#10;"))


def state_chunk(attributes, children):
    """The framework's binary wrapper around the XML text of a state."""
    root = "<PimbraState " + " ".join('%s="%s"' % (k, attribute(v)) for k, v in attributes) + ">"
    text = '<?xml version="1.0" encoding="UTF-8"?>\n' + root + "".join(children) + "</PimbraState>"
    data = text.encode("utf-8")
    # The stated size is the text's own, without the zero that follows it (the reader refuses a zero byte).
    return struct.pack("<II", 0x21324356, len(data)) + data + b"\0"


def payload(tag, value):
    return '<%s jsonPayload="%s"/>' % (tag, attribute(compact(value)))


def project(sections):
    return {"activeSectionIndex": 0, "sections": sections}


def section(index, sequence):
    return {"name": "Part %d" % index, "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, "sequence": sequence}


plain = {"name": "Beat", "section": "User", "instruments": {"BD": "x...x...x...x..."}}
common = [("selectedSection", "Part 0"), ("selectedPatternIndex", "-1"), ("selectedSongSlotIndex", "0"),
          ("octaveOffset", "0"), ("deviceProfileId", "gm_standard")]

parameters = "<PimbraAPVTS>" + "".join('<PARAM id="p%d" value="1"/>' % i for i in range(MAX_CHILDREN)) + "</PimbraAPVTS>"
(seeds / "state-chunk/parameter-children-at-limit.bin").write_bytes(
    state_chunk(common + [("patternBufferDirty", "0")],
                [parameters, payload("SectionedProject", project([section(0, [plain])]))]))

empty_chains = project([section(i, []) for i in range(MAX_SECTIONS)])
(seeds / "state-chunk/empty-chains-and-bounded-live-pattern.bin").write_bytes(
    state_chunk(common + [("patternBufferDirty", "1")],
                [payload("LivePattern", bounded_pattern("Live")), payload("DirtyProjectBaseline", empty_chains),
                 payload("SectionedProject", empty_chains)]))

(seeds / "state-chunk/chain-of-bounded-patterns.bin").write_bytes(
    state_chunk(common + [("patternBufferDirty", "0")],
                [payload("SectionedProject",
                         project([section(0, [bounded_pattern("Slot %d" % i) for i in range(MAX_CHAIN)])]))]))

(seeds / "json/bounded-pattern.json").write_text(compact(bounded_pattern("Pattern")))
(seeds / "user-patterns/bounded-patterns.json").write_text(
    compact([bounded_pattern("User %d" % i) for i in range(8)]))


def count_values(value):
    """JSON values as the guarded parser counts them: member names are not values."""
    if isinstance(value, dict):
        return 1 + sum(count_values(member) for member in value.values())
    if isinstance(value, list):
        return 1 + sum(count_values(element) for element in value)
    return 1


def padded(value, values):
    """The object with a member of zeros added, so that it holds exactly this many values."""
    zeros = values - count_values(value) - 1
    assert zeros >= 0
    return dict(value, pad=[0] * zeros)


def shared_budget_state(project_values, live_values, fill_values, baseline_values):
    live = bounded_pattern("Live")
    fill = bounded_pattern("Fill")
    song = project([section(0, [bounded_pattern("Slot %d" % i) for i in range(4)])])
    return state_chunk(common + [("patternBufferDirty", "1")],
                       [payload("LivePattern", padded(live, live_values)),
                        payload("DirtyProjectBaseline", padded(song, baseline_values)),
                        payload("FillBasePattern", padded(fill, fill_values)),
                        payload("SectionedProject", padded(song, project_values)),
                        payload("SongChain", {"sequence": [plain]})])


# The reader takes the project, the live pattern, the fill base and then the baseline from one budget.
quarter = MAX_PAYLOAD_VALUES // 4
(seeds / "state-chunk/payloads-sharing-the-budget.bin").write_bytes(
    shared_budget_state(2 * quarter, quarter // 2, quarter // 2, quarter))
(seeds / "state-chunk/baseline-past-the-shared-budget.bin").write_bytes(
    shared_budget_state(2 * quarter, quarter // 2, quarter // 2, quarter + 1))
(seeds / "state-chunk/project-at-the-shared-budget.bin").write_bytes(
    shared_budget_state(MAX_PAYLOAD_VALUES, 1000, 1000, 4000))

# The model's JSON readers at their worst accepted shapes: the largest portable project (in a project file,
# in a bridge request and, as a sectioned project, in the JSON panel's text), a bridge request naming the
# most member names no reader knows, and the user pattern file at its bound on patterns and one past it.
MAX_PORTABLE_SECTIONS = 32
MAX_MEMBERS = 256  # members of one object
MAX_MEMBER_NAMES = 4096  # distinct member names of one text
MAX_USER_PATTERNS = (MAX_PAYLOAD_VALUES - 1) // 4  # the writer writes four values for each, beside the array
DENSE_GROUPS = ["[xgaxgaxga]", "[XGAxgaXGA]", "[aaxxggaax]", "[gxgxgxgxg]"]
BRIDGE_INSTANCE = "f0220000-0000-4000-8000-000000000001"
BRIDGE_CLOCK_MS = 1765500000000


def dense_row(variant):
    return DENSE_GROUPS[variant % 4] * 16


def longest(prefix, letter):
    return prefix + letter * (MAX_NAME_BYTES - len(prefix))


def maximal_portable_project():
    return project([dict(section(s, [{"name": longest("Pattern %d.%d " % (s, p), "n"),
                                       "instruments": {row: dense_row(s + p) for row in ROWS}}
                                      for p in range(MAX_CHAIN)]),
                         name=longest("Section %d " % s, "s"), speed=3, humanize=40, drift=30, chaos=20)
                    for s in range(MAX_PORTABLE_SECTIONS)])


def bridge_request(operation, **members):
    return dict({"format": "ambrel-mcp-request", "version": 1, "requestId": "fuzz-request",
                 "instanceId": BRIDGE_INSTANCE, "createdAtMs": BRIDGE_CLOCK_MS - 1000,
                 "expiresAtMs": BRIDGE_CLOCK_MS + 60000, "operation": operation}, **members)


largest = maximal_portable_project()
(seeds / "project-file/largest-project.json").write_text(compact({
    "format": "ambrel-plugin-project", "version": 2, "projectId": "5f0c3a2e-8d4b-4c1a-9e7f-0123456789ab",
    "plugin": "Pimbra", "name": "Largest", "description": "d" * 4096, "savedAt": "2026-01-01T00:00:00.000+01:00",
    "project": largest}))
(seeds / "bridge-request/set-json-largest-project.json").write_text(compact(
    bridge_request("set_json", expectedRevision=1, changeId="change-1", project=largest)))

new_names = MAX_MEMBER_NAMES - 16  # room for the request's own names
(seeds / "bridge-request/new-member-names.json").write_text(compact(bridge_request("get_json", extra=[
    {"name%d" % i: i for i in range(first, min(new_names, first + MAX_MEMBERS - 1))}
    for first in range(0, new_names, MAX_MEMBERS - 1)])))

# The panel takes as many whole sections of such patterns as the host state holds: 18 of them.
(seeds / "json/densest-panel-project.json").write_text(compact(project([
    dict(section(s, [{"name": longest("Pattern %d.%d " % (s, p), "n"), "section": "l" * MAX_NAME_BYTES,
                      "instruments": {row: dense_row(s + p + r) for r, row in enumerate(ROWS)}}
                     for p in range(MAX_CHAIN)]))
    for s in range(18)])))

for count, name in ((MAX_USER_PATTERNS, "most-patterns.json"), (MAX_USER_PATTERNS + 1, "one-past-the-most-patterns.json")):
    (seeds / "user-patterns" / name).write_text(compact([{"name": "p%d" % i} for i in range(count)]))

# Names beyond U+FFFF, as this system's writers escape them (a surrogate pair) and as other editors write them
# (raw UTF-8), at the 256-byte name limit in emoji; and texts that escape half of a pair alone, which the readers
# refuse. The round-trip checks of each target take the names back byte for byte.
DRUM = "\U0001F941"
NOTE = "\U0001F3B5"
MIXED = DRUM + " Drum \u00e9 \u4e2d " + NOTE


def escaped(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=True)


def raw(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def emoji_pattern(count, row="BD"):
    return {"name": DRUM * count, "section": MIXED, "tags": [MIXED, NOTE * 16],
            "instruments": {row: "x...x...x...x..."}}


emoji_project = project([dict(section(0, [emoji_pattern(43), emoji_pattern(MAX_NAME_BYTES // 4, "SN")]),
                              name=DRUM + " Intro")])
(seeds / "json/unicode-names-escaped.json").write_text(escaped(emoji_project))
(seeds / "json/unicode-names-raw.json").write_text(raw(emoji_project), encoding="utf-8")
(seeds / "json/unpaired-surrogates.json").write_text(
    '[{"name": "\\ud83e"}, {"name": "\\udd41"}, {"name": "\\udd41\\ud83e"}, {"name": "\\ud83e\\u0041"}, '
    '{"name": "\\ud83e' + DRUM + '"}, {"\\ud800": 1}]', encoding="utf-8")
(seeds / "project-file/unicode-names.json").write_text(escaped({
    "format": "ambrel-plugin-project", "version": 2, "projectId": "5f0c3a2e-8d4b-4c1a-9e7f-0123456789ac",
    "plugin": "Pimbra", "name": MIXED, "description": DRUM * 64 + "\n" + "\u00e9" * 64,
    "savedAt": "2026-01-01T00:00:00.000+01:00", "project": emoji_project}))
(seeds / "user-patterns/unicode-names.json").write_text(
    escaped([emoji_pattern(MAX_NAME_BYTES // 4), emoji_pattern(43, "SN")]))
(seeds / "bridge-request/set-json-unicode-names.json").write_text(escaped(
    bridge_request("set_json", expectedRevision=1, changeId="change-1", project=emoji_project)))


def referenced(text):
    """The XML form of a text with every character beyond ASCII as a decimal character reference."""
    return "".join(c if ord(c) < 128 else "&#%d;" % ord(c) for c in attribute(text))


(seeds / "state-chunk/unicode-names.bin").write_bytes(
    state_chunk(common + [("patternBufferDirty", "0")],
                ['<LivePattern jsonPayload="%s"/>' % referenced(raw(emoji_pattern(MAX_NAME_BYTES // 4))),
                 payload("SectionedProject", emoji_project)]))
