// Hostile and unlucky inputs for the readers of files from outside: state blocks derived from
// a good state, lists of input paths, special files. Written into a folder for the program
// runs, or handed out as bytes for the readers themselves.
#pragma once

#include "Mutator.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace qiv::test::hostile
{
/** A state block in JUCE's binary XML framing: "VC2!", the byte count, the text, a zero. */
juce::MemoryBlock stateBlock (const juce::String& xmlText);

struct StateCase
{
    std::string name;
    juce::MemoryBlock bytes;
    /** True: a sound state that loads, the hostile part dropped. False: refused as a whole. */
    bool loads = false;
};

/** Derived from `goodXml`, the single-line XML text of a state whose root carries the
    attribute `cutAfter` (a truncated case ends right after its value) and the parameters
    "blockSize" and "historyLength" ("values-not-numbers" makes them no numbers). */
std::vector<StateCase> stateCases (const juce::String& goodXml, const juce::String& cutAfter);

struct ListCase
{
    std::string name;
    std::string text;
};

/** Lists of input paths that must all be refused; `audioPath` is a file that can be measured,
    so each list fails only for what makes it hostile. */
std::vector<ListCase> inputListCases (const std::string& audioPath);

struct SettingsCase
{
    std::string name;
    std::string text;
    /** True: set aside as damaged, the defaults used. False: read, values kept. */
    bool damaged = true;
};

/** Settings files derived from `goodText`, a settings file of the program's own ("PROPERTIES"
    with "VALUE" elements): hostile markup, hostile values, other formats. */
std::vector<SettingsCase> settingsCases (const std::string& goodText);

/** The file's bytes. */
std::string bytesOf (const juce::File& file);

/** Writes `runs` mutations of `good` to `file` and has `open` read each; every one must be
    either read and left as it was or set aside whole as "<name>.damaged" (removed again for
    the next run). Returns how many were set aside. */
int mutateSettingsFile (const juce::File& file, const std::string& good, Mutator& mutator, int runs, const std::function<void()>& open);

/** A settings file that is a FIFO, a folder or larger than any settings file, at `file`. */
enum class SpecialSettings
{
    fifo,
    folder,
    oversized
};
void makeSpecialSettingsFile (const juce::File& file, SpecialSettings kind);

/** A PNG image of width x height grey RGB pixels whose rows are given only up to `rows` (all
    when negative): signature, IHDR, one IDAT with the zlib stream, IEND, each with its CRC. */
std::string pngImage (int width, int height, int rows = -1);

struct ImageCase
{
    std::string name;
    std::string bytes;
};

/** Damaged images of a few kB each, every one refused before its pixels are decoded or by the
    decoder: a CRC that does not match, a file cut short in its data, headers claiming
    30000 x 30000 and 1000000 x 1000000 pixels. */
std::vector<ImageCase> damagedImageCases();

/** Writes every state case as "<name>.state" into `folder`, plus a FIFO "fifo.state". */
void writeStateFiles (const juce::File& folder, const juce::String& goodXml, const juce::String& cutAfter);

/** Writes every list case as "<name>.json" into `folder`, plus a FIFO "fifo.json" and a
    folder "folder.json". */
void writeInputLists (const juce::File& folder, const std::string& audioPath);

/** What a writer must leave as it is, made in `folder`: a FIFO "fifo.out", an empty folder
    "folder.out" and, when this process may make one (root), the character device of /dev/null
    as "device.out" (never the system's own node). The names made. */
std::vector<std::string> makeSpecialTargets (const juce::File& folder);

/** A WAV file of 16-bit stereo at 44.1 kHz whose header announces `claimedBytes` of audio,
    followed by `actualBytes` of silence. */
void writeWavClaiming (const juce::File& file, juce::uint32 claimedBytes, int actualBytes);

/** The path `folder`/<folders>/`name` of exactly `length` bytes, through folders of at most 200
    bytes each, which are made. */
juce::File pathOfLength (const juce::File& folder, int length, const juce::String& name);
} // namespace qiv::test::hostile
