// The selector and the registry it reads: chains, masks, and the table's own
// invariants.

#include "core/batch.h"
#include "core/entry_points.h"
#include "core/registry.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using veknor::kernel_link;
using veknor::registry_row;

constexpr veknor_capability_t all = VEKNOR_ALL_CAPABILITIES;

// Both outputs of one selector call, kept together so a test can check that they were written, or
// left alone, as a pair.
struct selection {
    punned_kernel kernel;
    veknor_capability_t capability;
};

// Outputs start from a marker, so that "left untouched" is visible.
punned_kernel const untouched_kernel = reinterpret_cast<punned_kernel>(&veknor_dot_f64);
constexpr veknor_capability_t untouched_capability = 0xC0FFEE;

// Loads the markers, calls the selector and returns what it left behind. A caller can thus tell
// three outcomes apart: a chosen kernel with its reported level, untouched markers when no link is
// viable, and a null kernel with capability 0 for an unknown datatype.
selection select(veknor_metric_kind_t kind, veknor_datatype_t datatype, veknor_capability_t supported,
                 veknor_capability_t allowed) {
    selection s{untouched_kernel, untouched_capability};
    veknor_find_kernel_punned(kind, datatype, supported, allowed, &s.kernel, &s.capability);
    return s;
}

// The result is null for a kernel whose level this build leaves out, so callers must check it
// before expecting the selector to return it.
punned_kernel pun(char const* name) { return veknor::testing::kernel_named<punned_kernel>(name); }

// Both markers must survive; a selector that wrote only one of the outputs fails this check.
bool untouched(selection const& s) { return s.kernel == untouched_kernel && s.capability == untouched_capability; }

TEST(Selection, PrefersTheMostCapableViableLink) {
    // Only bits present in both supported and allowed count. With everything supported but only
    // haswell and serial allowed, dot f32 must skip its skylake link and settle on haswell. The
    // last column is the level the link reports, which for intersections can differ from the level
    // in the kernel's name.
    struct {
        veknor_metric_kind_t kind;
        veknor_datatype_t datatype;
        veknor_capability_t supported, allowed;
        punned_kernel kernel;
        veknor_capability_t capability;
    } const cases[] = {
        {metric_dot, datatype_f32, all, all, pun("veknor_dot_f32_skylake"), cap_skylake},
        {metric_dot, datatype_f32, cap_serial | cap_haswell, all, pun("veknor_dot_f32_haswell"), cap_haswell},
        {metric_dot, datatype_f32, cap_serial, all, pun("veknor_dot_f32_serial"), cap_serial},
        {metric_dot, datatype_f32, all, cap_haswell | cap_serial, pun("veknor_dot_f32_haswell"), cap_haswell},
        // A link needs only its own bit, not cap_serial.
        {metric_l2sq, datatype_f64, cap_haswell, all, pun("veknor_l2sq_f64_haswell"), cap_haswell},
        // Intersections report another level than the one they require.
        {metric_intersect, datatype_u16, cap_ice | cap_serial, all, pun("veknor_intersect_u16_ice"), cap_skylake},
        {metric_intersect, datatype_u16, cap_skylake | cap_serial, all, pun("veknor_intersect_u16_serial"), cap_serial},
        {metric_intersect, datatype_u32, all, all, pun("veknor_intersect_u32_turin"), cap_skylake},
        {metric_intersect, datatype_u32, all & ~cap_turin, all, pun("veknor_intersect_u32_ice"), cap_skylake},
        {metric_y, datatype_u16, cap_turin, cap_turin, pun("veknor_y_u16_turin"), cap_turin},
        // Element-wise bf16 runs at skylake, not genoa.
        {metric_wsum, datatype_bf16, all, all, pun("veknor_wsum_bf16_skylake"), cap_skylake},
        {metric_wsum, datatype_bf16, cap_genoa | cap_serial, all, pun("veknor_wsum_bf16_serial"), cap_serial},
    };
    for (auto const& c : cases) {
        // Without its first choice the selector would move on to a later link, so the expected
        // pair would no longer apply.
        if (!c.kernel) continue;  // a level this build leaves out
        selection const s = select(c.kind, c.datatype, c.supported, c.allowed);
        // The kind is a character code, so the cast prints its letter rather than a number.
        EXPECT_EQ(s.kernel, c.kernel) << char(c.kind) << " " << veknor::datatype_name(c.datatype) << " mask "
                                      << std::hex << (c.supported & c.allowed);
        EXPECT_EQ(s.capability, c.capability) << char(c.kind) << " " << veknor::datatype_name(c.datatype);
    }
}

// A known datatype with no usable link is not an error to the selector: it writes nothing, so
// whatever the caller put in the outputs beforehand stays. In the last case serial is supported
// and haswell allowed, and the intersection of the two masks is empty.
TEST(Selection, LeavesOutputsUntouchedWithoutAViableLink) {
    struct {
        veknor_metric_kind_t kind;
        veknor_datatype_t datatype;
        veknor_capability_t supported, allowed;
    } const cases[] = {
        {metric_kl, datatype_f64, cap_haswell, all},        // serial only
        {metric_y, datatype_u16, all & ~cap_turin, all},    // turin only
        {metric_z, datatype_u16, all, all & ~cap_turin},
        {metric_vdot, datatype_f32, all, all},              // no such row
        {metric_hamming, datatype_u8, all, all},
        {'q', datatype_f32, all, all},                      // no such kind
        {metric_dot, datatype_f32, cap_serial, cap_haswell},  // a bit in one mask only counts for nothing
    };
    for (auto const& c : cases)
        EXPECT_TRUE(untouched(select(c.kind, c.datatype, c.supported, c.allowed)))
            << char(c.kind) << " " << veknor::datatype_name(c.datatype);
}

// An unknown datatype is handled differently from a missing link: the outputs are overwritten with
// null and 0. This holds with both masks empty and with an unknown kind, so neither of those
// conditions may return early before the datatype has been judged.
TEST(Selection, UnknownDatatypesGetANullKernel) {
    for (veknor_datatype_t datatype : {0u, 1u, 8u, 0x200u, 0x4000u, 0x1000000u, 0x402u, 0xFFFFFFFFu}) {
        selection const s = select(metric_dot, datatype, 0, 0);
        EXPECT_EQ(s.kernel, nullptr) << datatype;
        EXPECT_EQ(s.capability, 0u) << datatype;
        EXPECT_EQ(select('q', datatype, all, all).kernel, nullptr);
    }
}

// Walks the registry rather than a fixed list, so a newly added row is covered at once. Allowing
// only serial must give the serial link however much is supported, except in the two kinds whose
// chain has turin alone.
TEST(Selection, MasksPickEveryRowsSerialLinkOrNothing) {
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        bool const turin_only = row.kind == metric_y || row.kind == metric_z;
        selection const serial = select(row.kind, row.datatype, all, cap_serial);
        if (turin_only) {
            EXPECT_TRUE(untouched(serial));
        } else {
            EXPECT_EQ(serial.capability, cap_serial) << veknor::metric_name(row.kind) << " "
                                                     << veknor::datatype_name(row.datatype);
        }
        // An empty mask on either side empties the intersection, which must leave even the serial
        // kernel unselected.
        EXPECT_TRUE(untouched(select(row.kind, row.datatype, all, 0)));
        EXPECT_TRUE(untouched(select(row.kind, row.datatype, 0, all)));
    }
}

TEST(Selection, BitsThatNameNoX86LevelChangeNothing) {
    // The union covers each level in the table, whether or not this build contains its kernels;
    // what remains of all is then noise to every chain.
    veknor_capability_t levels = 0;
    for (veknor::capability_level const& level : veknor::levels) levels |= level.capability;
    veknor_capability_t const others = all & ~levels;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        // The masks include mixed ones that skip levels, such as haswell with genoa but without
        // serial, where some rows have a viable link and others have none. Plain and noisy calls
        // must agree in both situations.
        veknor_capability_t const masks[] = {cap_serial, cap_serial | cap_haswell, levels, cap_ice | cap_serial,
                                             cap_haswell | cap_genoa};
        for (veknor_capability_t mask : masks) {
            selection const plain = select(row.kind, row.datatype, mask, all);
            // The extra bits lie inside all, so they survive the intersection with the allowed
            // mask and really reach the matching of links.
            selection const noisy = select(row.kind, row.datatype, mask | others, all | 0x80000000u);
            EXPECT_EQ(plain.kernel, noisy.kernel);
            EXPECT_EQ(plain.capability, noisy.capability);
            // With nothing but unrelated bits no link may match; a selector that merely tested for
            // a nonzero mask would fail here.
            EXPECT_TRUE(untouched(select(row.kind, row.datatype, others, all)));
        }
    }
}

// ---- the documented table ---------------------------------------------------

// The table of chains as the library documents it, row by row: metric kinds,
// datatypes (a row stands for every combination), and the chain most
// preferred first, "level>reported" where a link reports another level.
struct documented_row {
    // The three strings are lists separated by spaces and are split by words(). Kinds and
    // datatypes multiply out, so "cos l2sq l2" with "f64 f32" stands for six registry rows.
    char const* kinds;
    char const* datatypes;
    char const* chain;
};
// This copy is kept by hand, independent of the registry, so a change to a chain has to be made in
// both places. The spelling must match metric_name, datatype_name and capability_name, because the
// comparison is on plain text.
documented_row const documented_table[] = {
    {"dot", "f64", "skylake serial"},
    {"dot", "f32", "skylake haswell serial"},
    {"dot", "f16", "sapphire haswell serial"},
    {"dot", "bf16", "genoa haswell serial"},
    {"dot", "i8 u8", "ice haswell serial"},
    {"dot vdot", "f64c", "skylake serial"},
    {"dot vdot", "f32c", "skylake haswell serial"},
    {"dot vdot", "f16c", "sapphire haswell serial"},
    {"dot vdot", "bf16c", "genoa serial"},
    {"cos l2sq l2", "f64 f32", "skylake haswell serial"},
    {"cos l2sq l2", "f16", "sapphire haswell serial"},
    {"cos l2sq l2", "bf16", "genoa haswell serial"},
    {"cos l2sq l2", "i8 u8", "ice haswell serial"},
    {"hamming jaccard", "b8", "ice haswell serial"},
    {"kl js", "f64 bf16", "serial"},
    {"kl js", "f32", "skylake serial"},
    {"kl js", "f16", "sapphire haswell serial"},
    {"intersect", "u16", "turin ice>skylake serial"},
    {"intersect", "u32", "turin>skylake ice>skylake serial"},
    {"y z", "u16", "turin"},
    {"bilinear mahalanobis", "f64", "serial"},
    {"bilinear mahalanobis", "f32", "skylake serial"},
    {"bilinear mahalanobis", "f16", "sapphire haswell serial"},
    {"bilinear mahalanobis", "bf16", "genoa haswell serial"},
    {"bilinear", "f64c f32c", "skylake serial"},
    {"bilinear", "f16c", "sapphire serial"},
    {"bilinear", "bf16c", "genoa serial"},
    {"fma wsum", "f64 f32", "skylake haswell serial"},
    {"fma wsum", "f16", "sapphire haswell serial"},
    {"fma wsum", "bf16", "skylake haswell serial"},
    {"fma wsum", "i8 u8", "sapphire haswell serial"},
};

// Extraction from the stream skips runs of whitespace, so extra spaces in a table row do no harm
// and an empty text gives an empty list.
std::vector<std::string> words(char const* text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A row's chain written as the documented table writes it.
std::string chain_of(registry_row const& row) {
    std::string chain;
    for (kernel_link const& link : row.links) {
        // A row's links also hold tiles and unused slots, which are not part of the documented
        // pairwise chain.
        if (!veknor::is_pairwise(link)) continue;
        chain += std::string(chain.empty() ? "" : " ") + veknor::capability_name(link.capability);
        // The suffix appears only where the two levels differ: the ice link of intersect u16
        // becomes "ice>skylake", while its serial link stays "serial".
        if (link.reported != link.capability) chain += std::string(">") + veknor::capability_name(link.reported);
    }
    return chain;
}

// Expands the documented rows and renders the registry into two maps of the same form, then
// compares them whole. A missing row, an extra row, a changed order within a chain and a changed
// reported level all show up as a difference.
TEST(Registry, HoldsExactlyTheDocumentedTable) {
    std::map<std::string, std::string> documented;  // "dot f32" -> chain
    std::size_t kernels = 0;
    for (documented_row const& row : documented_table)
        for (std::string const& kind : words(row.kinds))
            for (std::string const& datatype : words(row.datatypes)) {
                // emplace refuses a key that is already there, so a pair documented twice is
                // reported instead of silently keeping its first chain.
                EXPECT_TRUE(documented.emplace(kind + " " + datatype, row.chain).second) << kind << " " << datatype;
                kernels += words(row.chain).size();
            }
    // The total counts links, not rows: "dot f64" adds 2, and "cos l2sq l2" by "f64 f32" adds 3 x
    // 2 x 3 = 18. Adding or removing a pairwise kernel means changing this number here and in the
    // test of link order below.
    EXPECT_EQ(kernels, 181u);
    std::map<std::string, std::string> registered;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        // Two registry rows with the same key would collapse into one entry here;
        // RowsAreUniqueAndFoundByKey is what detects them.
        registered[std::string(veknor::metric_name(row.kind)) + " " + veknor::datatype_name(row.datatype)] =
            chain_of(row);
    }
    EXPECT_EQ(registered, documented);
}

// ---- the table's own invariants --------------------------------------------

// The place of a level in kernels/levels.h: a later level is preferred.
int preference(veknor_capability_t capability) {
    veknor::capability_level const* level = veknor::find_level(capability);
    // The pointer difference is the index in the levels array, so reordering that array changes
    // which link counts as preferred. A capability that is no single known level gives -1.
    return level ? int(level - veknor::levels) : -1;
}

// The descending order matters because chains are written most preferred first. Checking names
// against kind, datatype and level also catches a link copied into the wrong row.
TEST(Registry, LinksNameOneLevelEachInDescendingPreference) {
    std::size_t kernels = 0;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        // One past the last index, so the first link of a row passes the order check whatever its
        // level.
        int previous = int(veknor::level_count);
        // Set at the first slot that is not a pairwise link; from then on another pairwise link in
        // the row is a failure. Pairwise links must form an unbroken run at the front.
        bool ended = false;
        for (kernel_link const& link : row.links) {
            if (!veknor::is_pairwise(link)) {
                ended = true;
                continue;
            }
            ++kernels;
            EXPECT_FALSE(ended) << "a gap in the chain of " << link.name;
            EXPECT_GE(preference(link.capability), 0) << link.name;
            EXPECT_GE(preference(link.reported), 0) << link.name;
            // The comparison is strict, so a level listed twice in one chain fails as well as one
            // out of order.
            EXPECT_LT(preference(link.capability), previous) << link.name << " is out of order";
            previous = preference(link.capability);
            // The name carries the level the link requires, not the one it reports:
            // veknor_intersect_u16_ice keeps its ice suffix although it reports skylake.
            std::string const expected = std::string("veknor_") + veknor::metric_name(row.kind) + "_" +
                                         veknor::datatype_name(row.datatype) + "_" +
                                         veknor::capability_name(link.capability);
            EXPECT_EQ(link.name, expected);
        }
    }
    EXPECT_EQ(kernels, 181u);
}

// A row's tiles follow its pairwise chain, each named
// veknor_<metric>_<type>_tile_<level>, in descending preference, for kinds
// the batch functions take.
TEST(Registry, TilesFollowThePairwiseChainInDescendingPreference) {
    std::size_t tiles = 0;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        // The order starts afresh for the tiles, so the first tile may name a higher level than
        // the serial link that ends the pairwise chain before it.
        int previous = int(veknor::level_count);
        bool seen = false;
        for (kernel_link const& link : row.links) {
            if (veknor::is_pairwise(link)) {
                EXPECT_FALSE(seen) << "a pairwise link after the tiles of " << link.name;
                continue;
            }
            // What is neither pairwise nor a tile is an unused slot; here it is passed over
            // without ending the run.
            if (!veknor::is_tile(link)) continue;
            seen = true, ++tiles;
            EXPECT_TRUE(veknor::batch::has_batch_form(row.kind, row.datatype)) << link.name;
            EXPECT_LT(preference(link.capability), previous) << link.name << " is out of order";
            previous = preference(link.capability);
            EXPECT_EQ(link.name, std::string("veknor_") + veknor::metric_name(row.kind) + "_" +
                                     veknor::datatype_name(row.datatype) + "_tile_" +
                                     veknor::capability_name(link.capability));
        }
    }
    // Without this the test would pass on a registry in which is_tile matched nothing.
    EXPECT_GT(tiles, 0u);
}

TEST(Registry, EveryLinkOfALevelBuiltHasItsKernel) {
    for (std::size_t r = 0; r < veknor::registry_size; ++r)
        for (kernel_link const& link : veknor::registry[r].links)
            if (link.capability) {
                // A link keeps its name and capability even when its level is left out of the
                // build; only the kernel pointer is null. The equality checks both directions, so
                // a kernel present for an unbuilt level fails too.
                bool const built = veknor::find_level(link.capability)->built;
                EXPECT_EQ(link.kernel != nullptr, built) << link.name << (built ? " is not built" : " is left out");
            }
}

TEST(Registry, RowsAreUniqueAndFoundByKey) {
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        // Comparing addresses, not contents, is what proves uniqueness: of two rows with one key,
        // find_row can return only one, and the check on the other fails.
        EXPECT_EQ(veknor::find_row(row.kind, row.datatype), &row);
    }
    // Every other pair of a known kind and datatype has no row.
    for (int kind = 0; kind < 128; ++kind)
        for (int bit = 0; bit < 32; ++bit) {
            // Tries each single-bit datatype against each 7-bit kind. A row may be returned only
            // when both parts of its key match exactly, so a lookup that settles for a near match
            // is caught.
            veknor_datatype_t const datatype = 1u << bit;
            registry_row const* found = veknor::find_row(kind, datatype);
            if (found) {
                EXPECT_TRUE(found->kind == kind && found->datatype == datatype);
            }
        }
}

TEST(Registry, EveryEntryPointHasASerialKernel) {
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i) {
        veknor::entry_point const& entry = veknor::entry_points[i];
        registry_row const* row = veknor::find_row(entry.kind, entry.datatype);
        // ASSERT rather than EXPECT, because the row is dereferenced right after.
        ASSERT_NE(row, nullptr) << entry.name;
        bool serial = false;
        for (kernel_link const& link : row->links) serial |= link.capability == cap_serial;
        EXPECT_TRUE(serial) << entry.name;
        EXPECT_EQ(std::string(entry.name), std::string("veknor_") + veknor::metric_name(entry.kind) + "_" +
                                               veknor::datatype_name(entry.datatype));
    }
}

// Derives the expected answer from the registry itself: with one level allowed, the selector must
// return that level's own pairwise link and never fall back to another, not even to serial.
TEST(Registry, OneLevelAllowedGivesThatLevelOrNothing) {
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        for (veknor::capability_level const& each : veknor::levels) {
            veknor_capability_t const level = each.capability;
            selection const s = select(row.kind, row.datatype, all, level);
            // Stays null when the row has no pairwise link at this level or the link's kernel was
            // left out of the build; in both cases the selector must write nothing. Tiles are
            // excluded, as the selector must not hand one out as a pairwise kernel.
            kernel_link const* expected = nullptr;
            for (kernel_link const& link : row.links)
                if (veknor::is_pairwise(link) && link.capability == level && link.kernel) expected = &link;
            if (expected) {
                EXPECT_EQ(s.kernel, expected->kernel) << expected->name;
                // The selector returns the reported level, so for intersect u32 with only ice
                // allowed the expected capability is skylake.
                EXPECT_EQ(s.capability, expected->reported) << expected->name;
            } else {
                EXPECT_TRUE(untouched(s)) << veknor::metric_name(row.kind) << " "
                                          << veknor::datatype_name(row.datatype) << " at "
                                          << veknor::capability_name(level);
            }
        }
    }
}

}  // namespace
