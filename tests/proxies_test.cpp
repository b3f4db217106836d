// Linear proxy columns, rotational proxy labels, the control map, and the
// checks of the per-vertex files before anything is built from them.

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "petsc_objects.h"
#include "petsc_session.h"
#include "startup.h"
#include "subspace.h"
#include "test_support.h"

using namespace subspace;
using testing_support::matrix_entry;
using testing_support::TempDir;

namespace {
// A mesh of n vertices at (i, 2i, 3i) with the solver's vertex counts set,
// enough for the loaders.
struct Loaders {
    // Value-initialised, so members the constructor leaves alone start zeroed or
    // default-constructed.
    TriangleMesh mesh{};
    // The counts are globals rather than members: each new Loaders overwrites them, and
    // column_entry and the tests read the latest ones. Build one at a time and finish with it
    // before the next.
    explicit Loaders(int n)
    {
        vn = en = n;
        vn3 = 3 * n;
        en4 = 4 * n;
        mesh.positions = (float *) malloc(sizeof(float) * 3 * n);
        // i / 3 is the vertex and i % 3 the coordinate: i = 7 is the y of vertex 2, so 2 * 2 = 4.
        // The three coordinates differ for each vertex but 0, so a swapped axis shows in the
        // control map.
        for (int i = 0; i < 3 * n; i++) mesh.positions[i] = (float) ((i / 3) * (i % 3 + 1));
        mesh.rot_group_ids.assign(n, 0);
    }
    // Columns lie one after another, vn3 entries each, with row = 3 * vertex + coordinate. The
    // cast keeps the product out of int.
    double column_entry(int column, int row) const { return mesh.linear_proxies[(size_t) column * vn3 + row]; }
};
} // namespace

// Each loader appends three columns per proxy, one per coordinate, behind those already there. The
// column offsets 0, 3, 6 and 9 below therefore depend on the order of the calls.
TEST(LinearProxies, GroupMeansSingleVerticesAndWeightsAppendColumns)
{
    Loaders l(3);
    std::vector<int> groups = {0, 0, 1};
    l.mesh.add_linear_proxies_vg(groups);
    ASSERT_EQ(l.mesh.linear_proxies.size(), 6u * 9);
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 9; r++) {
            // Group 0 holds vertices 0 and 1, rows 0 to 5, each weighing 1/2: column 1 has 0.5 in
            // rows 1 and 4 only.
            EXPECT_EQ(l.column_entry(c, r), r % 3 == c && r < 6 ? 0.5 : 0.0) << "group 0, column " << c << ", row " << r;
            EXPECT_EQ(l.column_entry(3 + c, r), r == 6 + c ? 1.0 : 0.0) << "group 1, column " << c << ", row " << r;
        }

    // Only vertex 1 has a nonzero label. It gets a proxy of its own with weight 1, so the 7 does
    // not scale anything.
    std::vector<int> labelled = {0, 7, 0};
    l.mesh.add_linear_proxies_ss(labelled);
    std::vector<double> weights = {0.25, -1.0, 2.0};
    l.mesh.add_linear_proxies_custom(weights);
    ASSERT_EQ(l.mesh.linear_proxies.size(), 12u * 9);
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 9; r++) {
            EXPECT_EQ(l.column_entry(6 + c, r), r == 3 + c ? 1.0 : 0.0);
            // Custom weights go in as given, negative ones too, and are not normalised: these add
            // up to 1.25.
            EXPECT_EQ(l.column_entry(9 + c, r), r % 3 == c ? weights[r / 3] : 0.0);
        }
}

// A label -k becomes proxy largest + k. With largest 2, -1 gives 3 and -3 gives 5. Without a label
// of 0 or more the largest counts as -1, so -1 gives 0. rn is the highest proxy plus one, so
// unused numbers such as 1 and 4 in the first case still count.
TEST(RotationalProxies, NegativeLabelsFollowTheLargestOne)
{
    struct Case {
        std::vector<int> labels;
        std::vector<int> proxies;
        int rn;
    } cases[] = {
        {{0, 2, -1, -3}, {0, 2, 3, 5}, 6},
        {{-1, -2, -1}, {0, 1, 0}, 2},
        {{0, 0, 0}, {0, 0, 0}, 1},
        {{4, -1}, {4, 5}, 6},
    };
    for (Case &c : cases) {
        Loaders l((int) c.labels.size());
        l.mesh.load_rotational_proxies(c.labels);
        EXPECT_EQ(l.mesh.rot_group_ids, c.proxies);
        EXPECT_EQ(rn, c.rn);
        EXPECT_EQ(rn9, 9 * c.rn);
    }
}

TEST(ProxyLoaders, ListOfTheWrongLengthStopsTheProcess)
{
    // MPI's threads run already: the child starts afresh instead of forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two entries against three vertices. The patterns match the text of the failed condition on
    // stderr, hence the escaped dots and brackets.
    std::vector<int> short_list = {0, 0};
    EXPECT_DEATH(Loaders(3).mesh.add_linear_proxies_vg(short_list), "vn == group_ids\\.size\\(\\)");
    EXPECT_DEATH(Loaders(3).mesh.load_rotational_proxies(short_list), "vn == group_ids\\.size\\(\\)");
    EXPECT_DEATH(Loaders(3).mesh.load_controls(short_list), "vn == group_ids\\.size\\(\\)");
    EXPECT_DEATH(Loaders(3).mesh.add_linear_proxies_ss(short_list), "vn == labeled_vtx\\.size\\(\\)");
}

TEST(ControlLayer, FreeVerticesAndAffineControls)
{
    struct Case {
        std::vector<int> labels;
        // cn is 3 per free vertex plus 12 per control, and lcn is the largest label. In {0, 2, 2}
        // control 1 has no vertex but still takes its 12 columns: 3 + 24.
        int lcn, cn;
    } cases[] = {
        {{0, 0, 0}, 0, 9},
        {{0, 2, 2}, 2, 3 + 24},
        {{1, 0, 1}, 1, 3 + 12},
    };
    for (Case &c : cases) {
        Loaders l(3);
        // One group over all vertices gives the three linear proxy columns that lnn3 == 3 expects;
        // each control adds nine more to ln3.
        std::vector<int> groups = {0, 0, 0};
        l.mesh.add_linear_proxies_vg(groups);
        testing::internal::CaptureStdout();
        l.mesh.load_controls(c.labels);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_match(out, std::regex("Preparing control layer \\.\\.\\. \t\\[done\\] [0-9]+\\.[0-9]{3} seconds\n")))
            << out;
        EXPECT_EQ(lcn, c.lcn);
        EXPECT_EQ(cn, c.cn);
        EXPECT_EQ(lnn3, 3);
        EXPECT_EQ(ln3, 3 + 9 * c.lcn);
        EXPECT_EQ(ln, ln3 / 3);
        EXPECT_EQ(l.mesh.ctrl_group_ids, c.labels);

        // Expected map: free vertices in order, controlled ones t + M p.
        const int rows = vn3 + en4 + lnn3, columns = cn + en4 + ln3;
        PetscInt m, n;
        MatGetSize(Ctrl2Geom, &m, &n);
        ASSERT_EQ(m, rows);
        ASSERT_EQ(n, columns);
        std::vector<double> expected((size_t) rows * columns, 0.0);
        // Control columns start after those of all free vertices, so the free ones are counted
        // before any row is filled.
        int free_count = 0;
        for (int label : c.labels) free_count += label == 0;
        for (int i = 0, f = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) {
                const int row = 3 * i + k;
                if (c.labels[i] == 0) {
                    expected[(size_t) row * columns + 3 * f + k] = 1;
                } else {
                    // First of the control's 12 columns: three for t, then M row by row. For {0,
                    // 2, 2}, label 2 starts at 3 + 12 = 15. The y row of vertex 1 at (1, 2, 3)
                    // then has 1 in column 16 and 1, 2, 3 in columns 21 to 23.
                    const int g = 3 * free_count + 12 * (c.labels[i] - 1);
                    expected[(size_t) row * columns + g + k] = 1;
                    for (int q = 0; q < 3; q++) expected[(size_t) row * columns + g + 3 + 3 * k + q] = l.mesh.positions[3 * i + q];
                }
                // f numbers the free vertices and may move on only after the third coordinate, or
                // the rows of one vertex would land in different column triples.
                if (k == 2 && c.labels[i] == 0) f++;
            }
        // The rows below the vertices pass through unchanged. The last ln3 - lnn3 = 9 * lcn
        // columns get no entry at all.
        for (int r = vn3; r < rows; r++) expected[(size_t) r * columns + cn + r - vn3] = 1;
        for (int r = 0; r < rows; r++)
            for (int col = 0; col < columns; col++) {
                EXPECT_EQ(matrix_entry(Ctrl2Geom, r, col), expected[(size_t) r * columns + col]) << r << ", " << col;
                EXPECT_EQ(matrix_entry(Ctrl2GeomT, col, r), expected[(size_t) r * columns + col]) << r << ", " << col;
            }
        // Both matrices are globals that the next case builds anew, so they are released here.
        MatDestroy(&Ctrl2Geom);
        MatDestroy(&Ctrl2GeomT);
    }
}

// Rotational labels may leave gaps, as 0, 5, -7 does, while an unused linear group or control is
// refused. Label 300000000 is too many because nine entries per proxy, about 2.7e9, exceed a
// 32-bit int; 200000000 gives 1.8e9 and fails on memory instead.
TEST(PerVertexValues, RefusedBeforeAnythingIsBuilt)
{
    const char *const paths[3] = {"g.lin", "g.rot", "g.ctrl"};
    struct Case {
        std::vector<int> linear, rotational, controls;
        const char *message;  // empty: accepted
    } cases[] = {
        {{0, 1, 1}, {0, 5, -7}, {0, 1, 1}, ""},
        {{0, -2, 1}, {0, 0, 0}, {0, 0, 0}, "linear proxy group file [g.lin]: vertex 1 has -2: "},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, -1}, "control file [g.ctrl]: vertex 2 has -1: "},
        {{0, INT_MAX, 0}, {0, 0, 0}, {0, 0, 0}, "linear proxy group file [g.lin]: vertex 1 has 2147483647: too many"},
        {{0, 0, 0}, {0, 0, 0}, {INT_MAX, 0, 0}, "control file [g.ctrl]: vertex 0 has 2147483647: too many"},
        {{0, 0, 0}, {0, INT_MIN, 0}, {0, 0, 0}, "rotational proxy label file [g.rot]: vertex 1 has -2147483648: too many"},
        {{0, 0, 0}, {0, 300000000, 0}, {0, 0, 0}, "rotational proxy label file [g.rot]: vertex 1 has 300000000: too many"},
        // Within the 32-bit sizes, but its rotation arrays need exabytes.
        {{0, 0, 0}, {0, 200000000, 0}, {0, 0, 0},
         "rotational proxy label file [g.rot]: vertex 1 has 200000000: the reduced model would need "},
        {{0, 2, 2}, {0, 0, 0}, {0, 0, 0}, "linear proxy group file [g.lin]: linear proxy group 1 has no vertex"},
        {{0, 0, 0}, {0, 0, 0}, {0, 2, 3}, "control file [g.ctrl]: affine control 1 has no vertex"},
        {{}, {}, {}, "the mesh has no vertices"},
    };
    for (Case &c : cases) {
        // Same order as paths, so that a message names the file its list came from.
        std::vector<int> lists[3] = {c.linear, c.rotational, c.controls};
        std::string error;
        bool accepted = check_per_vertex_values(lists, paths, error);
        EXPECT_EQ(accepted, std::string(c.message).empty()) << c.message << " / " << error;
        // rfind from position 0 can match only at the start, so this compares a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

TEST(PerVertexValues, ProgramRefusesWithStatusOne)
{
    // The directory's path is part of the expected messages, so it has to exist before the cases
    // are built.
    TempDir dir;
    meshlib::TriMesh shape = testing_support::tetrahedron();
    std::string model = dir.write("model.off", testing_support::off_text(shape));
    struct Case {
        std::vector<int> linear, controls;
        std::string message;
    } cases[] = {
        {{0, 0, -4, 0}, {0, 0, 0, 0}, "plivora: linear proxy group file [" + dir.file("lin") + "]: vertex 2 has -4: "},
        {{0, 0, 0, 0}, {0, 2, 2, 0}, "plivora: control file [" + dir.file("ctrl") + "]: affine control 1 has no vertex"},
    };
    for (Case &c : cases) {
        auto result = testing_support::run_program(
            PLIVORA_BINARY, {PLIVORA_BINARY, model, dir.write("lin", testing_support::per_vertex_text(c.linear)),
                             dir.write("rot", "0 0 0 0"), dir.write("ctrl", testing_support::per_vertex_text(c.controls))});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "nothing may start before the values are checked";
    }
}
