#pragma once

/** One note produced in the current audio block. */
struct NoteEvent
{
    int instrument; // row 0..5 that produced it
    int note; // 0..127
    int velocity; // 1..127
    int sampleOffset; // 0..numSamples - 1
    int channel; // 1..16
};

/** A note that has been switched on and not yet off. */
struct HeldNote
{
    int instrument;
    int note;
    int channel;
};

/** Block order: by sample offset, then channel, then note, each ascending. */
inline bool noteEventLess (const NoteEvent& a, const NoteEvent& b) noexcept
{
    if (a.sampleOffset != b.sampleOffset)
        return a.sampleOffset < b.sampleOffset;
    if (a.channel != b.channel)
        return a.channel < b.channel;
    return a.note < b.note;
}
