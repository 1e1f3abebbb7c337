// Frequency weighting applied to a signal before its energy is measured: K-weighting,
// ECMA-418, ITU-R 468, A-weighting and C-weighting, designed for any sample rate.
#pragma once

#include <array>
#include <cstddef>
#include <variant>
#include <vector>

namespace juce
{
class var;
}

/** The fourth-order K-weighting pre-filter (high shelf and high-pass combined) in direct
    form, one state of five values per channel. */
class KWeightingFilter
{
public:
    KWeightingFilter() = default;

    /** Designs the filter for the rate; false (and cleared) for channels < 1 or rate <= 0.
        With normalise the gain at 1000 Hz is exactly 1. Allocates. */
    bool design (int numChannels, double rate, bool normalise);

    /** Channels and rate 0, coefficients 0, states released. */
    void clear();

    /** Zeroes every channel's state; the coefficients stay. */
    void reset() noexcept;

    /** `frames` interleaved frames of `getChannels()` channels; every input is divided by
        `scale`. Does nothing without channels, with a null pointer or with a scale of 0. */
    void processFloat (const float* input, double* output, int frames, double scale) noexcept;

    /** One signal through channel 0's state. Same no-op rules as processFloat. */
    void processDouble (const double* input, double* output, int count, double scale) noexcept;
    void process (const double* input, double* output, int count, double scale) noexcept { processDouble (input, output, count, scale); }

    /** |H| at the frequency (clamped to 0 .. rate / 2); 1 when no rate is set. */
    double getMagnitude (double frequency) const noexcept;

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<double, 5>& getB() const noexcept { return b; }
    const std::array<double, 5>& getA() const noexcept { return a; }

private:
    template <int N, bool unitScale, typename Sample>
    void runKGroup (const Sample* input, double* output, int frames, double scale, std::size_t firstChannel, std::size_t ioStride) noexcept;

    int channels = 0;
    double sampleRate = 0.0;
    std::array<double, 5> b {};
    std::array<double, 5> a { 1.0, 0.0, 0.0, 0.0, 0.0 };
    std::vector<double> state; // s0..s4 rows of `channels` values each
};

/** A cascade of second-order sections (a0 = 1) run per channel in direct form II. */
class SectionCascade
{
public:
    /** b0, b1, b2, a1, a2. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    SectionCascade() = default;

    /** Clears, then with channels > 0 and rate > 0 copies the sections and makes zeroed
        states; returns whether the cascade is set. Allocates. */
    bool setSections (int numChannels, double rate, const std::vector<Section>& newSections);
    /** The same with the rate first (the rate must be given as a double). */
    bool setSections (double rate, int numChannels, const std::vector<Section>& newSections) { return setSections (numChannels, rate, newSections); }

    /** Releases the sections and states; channels and rate 0. */
    void freeSections();
    void clear() { freeSections(); }

    /** Zeroes every state pair of every channel; sections and rate stay. */
    void reset() noexcept;

    /** `frames` interleaved frames of `getChannels()` channels; every input is divided by
        `scale`. Does nothing without channels, with a null pointer or with a scale of 0. */
    void processFloat (const float* input, double* output, int frames, double scale) noexcept;

    /** One signal through channel 0's sections. Same no-op rules as processFloat. */
    void processDouble (const double* input, double* output, int count, double scale) noexcept;

    /** Product of the section magnitudes at the frequency (clamped to 0 .. rate / 2); a
        section whose denominator is below 1e-12 in magnitude gives 0. 1 when no rate is set. */
    double getMagnitude (double frequency) const noexcept;

    /** The same product for any section list at the given rate. */
    static double magnitudeOf (const std::vector<Section>& sectionList, double frequency, double rate) noexcept;

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::vector<Section>& getSections() const noexcept { return sections; }

private:
    template <int N, typename Sample>
    void runGroup (const Sample* input, double* output, int frames, double scale, std::size_t firstChannel, std::size_t ioStride) noexcept;

    int channels = 0;
    double sampleRate = 0.0;
    std::vector<Section> sections;
    std::vector<double> state; // per section a w1 row and a w2 row of `channels` values each
};

/** One of the five weighting filters for an interleaved signal. Holds either the K-weighting
    filter (type 0) or a section cascade (types 1 to 4). Processing is double precision and
    allocation-free; the calling threads run with denormals flushed to zero. */
class WeightingFilter
{
public:
    enum Type
    {
        kWeighting = 0,
        ecma418 = 1,
        itu468 = 2,
        aWeighting = 3,
        cWeighting = 4
    };
    static constexpr int numTypes = 5;

    using KFilter = KWeightingFilter;
    using SectionFilter = SectionCascade;

    WeightingFilter() = default;

    /** Stores channels and rate (normaliseKWeighting is set to false) and designs the type.
        False, with the filter cleared, for channels < 1, rate <= 0, a bad type or a failed
        design. Allocates. */
    bool setup (int numChannels, int type, double rate);

    /** Redesigns for another type with the stored channels and rate; false for a type
        outside 0 .. 4 or when channels or rate are not set. Allocates. */
    bool setType (int type);

    /** Empties the design: channels and rate 0, K-weighting form with no channels. */
    void clear();

    /** Zeroes the filter memory; the design stays. */
    void reset() noexcept;

    /** Runs the design over `frames` interleaved frames; each input is divided by `scale`.
        Does nothing when the filter is cleared, a pointer is null or scale is 0. */
    void processFloat (const float* input, double* output, int frames, double scale) noexcept;

    /** Magnitude of the active design at the frequency; 1 when nothing is designed. */
    double getMagnitude (double frequency) const noexcept;

    int getType() const noexcept { return activeType; }
    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isDesigned() const noexcept;

    /** The active form, or nullptr when the other one is active. */
    const KWeightingFilter* getKFilter() const noexcept { return std::get_if<KWeightingFilter> (&form); }
    const SectionCascade* getSectionFilter() const noexcept { return std::get_if<SectionCascade> (&form); }

    /** Index 0 to 7 of the tabulated rate nearest to `rate` (ties go to the lower rate). */
    static int nearestRateIndex (double rate) noexcept;
    static constexpr std::array<double, 8> tabulatedRates { 22050.0, 32000.0, 44100.0, 48000.0,
                                                            88200.0, 96000.0, 176400.0, 192000.0 };
    static constexpr int ecma418Sections = 22;

    /** The designs, also usable on their own. Each clears the filter first and returns false
        (leaving it cleared) for channels < 1 or rate <= 0. */
    static bool designKWeighting (KWeightingFilter& filter, double rate, int numChannels, bool normalise);
    static bool designEcma418 (SectionCascade& filter, double rate, int numChannels);
    static bool designItu468 (SectionCascade& filter, double rate, int numChannels);
    static bool designAWeighting (SectionCascade& filter, double rate, int numChannels);
    static bool designCWeighting (SectionCascade& filter, double rate, int numChannels);
    static bool designTable1 (SectionCascade& filter, double rate, int numChannels) { return designEcma418 (filter, rate, numChannels); }
    static bool designTable2 (SectionCascade& filter, double rate, int numChannels) { return designItu468 (filter, rate, numChannels); }

    /** The sections of the ECMA-418 design and the ITU-R 468 analogue poles for a rate index. */
    static std::vector<SectionCascade::Section> getEcma418Table (int rateIndex);
    static std::array<double, 10> getItu468PoleRow (int rateIndex);

    /** Passed to the K-weighting design; setup always sets it to false. */
    bool normaliseKWeighting = false;

private:
    int channels = 0;
    double sampleRate = 0.0;
    int activeType = kWeighting;
    std::variant<KWeightingFilter, SectionCascade> form;
};

/** The number under "spl" of a range-preset object; 83.0 when absent or not finite. */
double getReferenceSpl (const juce::var& preset);
