// The overlay plot read back as XML: its curves, their colours, the legend,
// the differences against a reference and what it refuses to draw.
#include "overlay.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace spectrum {
namespace {

// An element of the parsed document: its name, attributes, the text within
// it (of its descendants too) and the classes of the elements it is in.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::string> within;
    std::string Get(const std::string& a) const {
        const auto it = attributes.find(a);
        return it == attributes.end() ? std::string() : it->second;
    }
    bool In(const std::string& cls) const {
        for (const std::string& c : within)
            if (c == cls) return true;
        return false;
    }
};

struct Document {
    std::vector<Element> elements;  // in document order
    std::vector<std::size_t> open;  // the elements not yet closed
    std::vector<Element> Find(const std::string& name, const std::string& within = "") const {
        std::vector<Element> found;
        for (const Element& e : elements)
            if (e.name == name && (within.empty() || e.In(within))) found.push_back(e);
        return found;
    }
};

// The document, or a test failure where it is not well-formed XML.
Document Parse(const std::string& svg) {
    Document doc;
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    XML_SetUserData(parser.get(), &doc);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& d = *static_cast<Document*>(data);
            Element e;
            e.name = name;
            for (std::size_t i = 0; attributes[i]; i += 2) e.attributes[attributes[i]] = attributes[i + 1];
            if (!d.open.empty()) {
                const Element& parent = d.elements[d.open.back()];
                e.within = parent.within;
                e.within.push_back(parent.Get("class"));
            }
            d.open.push_back(d.elements.size());
            d.elements.push_back(std::move(e));
        },
        [](void* data, const XML_Char*) { static_cast<Document*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int n) {
        auto& d = *static_cast<Document*>(data);
        for (const std::size_t i : d.open) d.elements[i].text.append(s, static_cast<std::size_t>(n));
    });
    if (XML_Parse(parser.get(), svg.data(), static_cast<int>(svg.size()), 1) != XML_STATUS_OK)
        ADD_FAILURE() << "not well-formed: " << XML_ErrorString(XML_GetErrorCode(parser.get())) << " at line "
                      << XML_GetCurrentLineNumber(parser.get());
    return doc;
}

// The points of path data "Mx,y Lx,y ...".
std::vector<std::pair<double, double>> Points(const std::string& d) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(d);
    char command, comma;
    double x, y;
    while (in >> command >> x >> comma >> y) points.emplace_back(x, y);
    return points;
}

constexpr std::uint32_t kSize = 1024;

// A spectrum at `floor` dB with a tone of 0 dB at `tone` Hz (none: 0).
OverlayCurve Curve(const std::string& name, double rate, double floor, double tone = 0) {
    OverlayCurve c{name, rate, std::vector<double>(kSize / 2 + 1, floor)};
    if (tone > 0) c.levels_db[static_cast<std::size_t>(std::lround(tone * kSize / rate))] = 0;
    return c;
}

TEST(Overlay, DrawsEachCurveInItsOwnStrokeWithItsNameInTheLegend) {
    struct Case {
        const char* name;
        std::vector<OverlayCurve> curves;
        std::vector<std::string> legend;  // as the parsed document reads it
    };
    const Case cases[] = {
        {"names of markup and bytes that are not UTF-8",
         {Curve("a<b>&\"c\".wav", 48000, -80, 1000), Curve("caf\xc3\xa9 \xff.flac", 48000, -70, 2000),
          Curve("third", 48000, -60)},
         {"a<b>&\"c\".wav", "caf\xc3\xa9 \xef\xbf\xbd.flac", "third"}},
        // Past the seven colours, the colours again with a dash pattern.
        {"more curves than colours",
         {Curve("1", 44100, -90), Curve("2", 44100, -85), Curve("3", 44100, -80), Curve("4", 44100, -75),
          Curve("5", 44100, -70), Curve("6", 44100, -65), Curve("7", 44100, -60), Curve("8", 44100, -55),
          Curve("9", 44100, -50)},
         {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Overlay o;
        o.title = "spectra";
        o.size = kSize;
        o.curves = c.curves;
        const Document doc = Parse(RenderOverlaySvg(o));
        const auto paths = doc.Find("path", "curves");
        ASSERT_EQ(paths.size(), c.curves.size());
        const auto entries = doc.Find("g", "legend");
        ASSERT_EQ(entries.size(), c.legend.size());
        std::set<std::pair<std::string, std::string>> strokes;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto stroke = std::make_pair(paths[i].Get("stroke"), paths[i].Get("stroke-dasharray"));
            EXPECT_FALSE(stroke.first.empty());
            EXPECT_TRUE(strokes.insert(stroke).second) << "curve " << i << " drawn like an earlier one";
            EXPECT_EQ(entries[i].text, c.legend[i]);
            // The legend's sample of the line is drawn as the curve is.
            const auto sample = doc.Find("line", "entry")[i];
            EXPECT_EQ(std::make_pair(sample.Get("stroke"), sample.Get("stroke-dasharray")), stroke);
        }
        const auto texts = doc.Find("text");
        EXPECT_EQ(texts.back().text, "level (dB full scale)");
    }
}

// Flat spectra: every point of a curve at one height.
TEST(Overlay, DrawsDifferencesAgainstTheReference) {
    Overlay o;
    o.size = kSize;
    o.curves = {Curve("louder", 44100, -54), Curve("base & co", 44100, -60), Curve("quieter", 44100, -72)};
    o.reference = 1;
    const Document doc = Parse(RenderOverlaySvg(o));
    const auto paths = doc.Find("path", "curves");
    ASSERT_EQ(paths.size(), 3u);
    std::vector<double> heights;
    for (const Element& p : paths) {
        const auto points = Points(p.Get("d"));
        ASSERT_FALSE(points.empty());
        for (const auto& point : points) ASSERT_DOUBLE_EQ(point.second, points.front().second);
        heights.push_back(points.front().second);
    }
    // The reference along the 0 dB line, the others 6 dB above and 12 below:
    // twice as far, on a linear scale of dB.
    const auto zero = doc.Find("line");
    const auto line = std::find_if(zero.begin(), zero.end(), [](const Element& e) { return e.Get("class") == "zero"; });
    ASSERT_NE(line, zero.end());
    EXPECT_DOUBLE_EQ(heights[1], std::stod(line->Get("y1")));
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_NEAR(heights[2] - heights[1], 2 * (heights[1] - heights[0]), 0.03);
    const auto entries = doc.Find("g", "legend");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].text, "base & co (reference)");
    EXPECT_EQ(doc.Find("text").back().text, "level difference (dB re base & co)");
}

// A curve of half the rate ends at its Nyquist frequency, an octave short of
// the other's at the plot's right edge.
TEST(Overlay, PlacesCurvesOfDifferentRatesAtTheirOwnFrequencies) {
    Overlay o;
    o.size = kSize;
    o.curves = {Curve("full", 48000, -60), Curve("half", 24000, -60)};
    const Document doc = Parse(RenderOverlaySvg(o));
    const auto paths = doc.Find("path", "curves");
    ASSERT_EQ(paths.size(), 2u);
    const double full_end = Points(paths[0].Get("d")).back().first;
    const double half_end = Points(paths[1].Get("d")).back().first;
    const double full_start = Points(paths[0].Get("d")).front().first;
    // log10(12000 / 46.875) = 2.408 decades from the first bin to 12 kHz,
    // 2.709 to 24 kHz.
    EXPECT_NEAR((half_end - full_start) / (full_end - full_start), 2.408 / 2.709, 0.002);
}

TEST(Overlay, RefusesWhatItCannotDraw) {
    struct Case {
        const char* name;
        std::vector<OverlayCurve> curves;
        int reference;
        double freq_lo, freq_hi, db_lo, db_hi;
        const char* says;
    };
    OverlayCurve short_curve = Curve("short", 44100, -60);
    short_curve.levels_db.pop_back();
    const Case cases[] = {
        {"no curves", {}, -1, 0, 0, 0, 0, "no spectra"},
        {"levels not of the size", {Curve("a", 44100, -60), short_curve}, -1, 0, 0, 0, 0,
         "short: 512 levels, not the 513 bins"},
        {"no sample rate", {Curve("a", 0, -60)}, -1, 0, 0, 0, 0, "a: no sample rate"},
        {"a reference of another rate", {Curve("a", 44100, -60), Curve("b", 48000, -60)}, 0, 0, 0, 0, 0,
         "cannot draw b (48000 Hz) against the reference, a (44100 Hz)"},
        {"a reference out of range", {Curve("a", 44100, -60)}, 1, 0, 0, 0, 0, "no spectrum 1"},
        {"frequencies above every curve's", {Curve("a", 8000, -60)}, -1, 5000, 9000, 0, 0,
         "no frequencies between 5000 and 9000 Hz"},
        {"an empty level range", {Curve("a", 8000, -60)}, -1, 0, 0, -20, -20, "empty level range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Overlay o;
        o.size = kSize;
        o.curves = c.curves;
        o.reference = c.reference;
        o.freq_lo = c.freq_lo;
        o.freq_hi = c.freq_hi;
        o.db_lo = c.db_lo;
        o.db_hi = c.db_hi;
        try {
            RenderOverlaySvg(o);
            ADD_FAILURE() << "drawn";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace spectrum
