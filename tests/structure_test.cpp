// Start-up's structural check: pieces of the mesh that no linear group holds
// in place once the mesh deforms, and groups that ask more of the affine
// controls than they can give, refused before the offline system is built:
// every model whose system would be singular, and models whose pieces share
// groups with other pieces only.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_system.h"
#include "model_fixtures.h"
#include "petsc_session.h"
#include "startup.h"
#include "test_support.h"

using testing_support::ModelCase;
using testing_support::TempDir;

namespace {

struct StructureCase {
    ModelCase model;
    std::vector<std::string> refusal;  // pieces of the message; empty: accepted
    bool singular;                     // the offline system
};

// The bar of 42 vertices, two linear groups along x, four rotational slices.
ModelCase plain_bar(const char *name)
{
    meshlib::TriMesh bar = testing_support::bar(4, 2, 2);
    return {name, bar, testing_support::slices(bar, 0, 0.0f, 4.0f, 2), testing_support::slices(bar, 0, 0.0f, 4.0f, 4),
            std::vector<int>(bar.vertices.size(), 0)};
}

// Appends vertices beyond the bar's end with their groups and controls, and
// joins them by faces (indices counted from the first new vertex).
void add_loose(ModelCase &c, const std::vector<int> &groups, const std::vector<int> &controls,
               const std::vector<std::vector<int>> &faces = {})
{
    const int first = (int) c.shape.vertices.size();
    for (size_t k = 0; k < groups.size(); k++) {
        c.shape.vertices.push_back({6.0f + (float) (k % 3), (float) (k / 3), 0.5f * (float) (k % 2)});
        c.linear.push_back(groups[k]);
        c.rotational.push_back(0);
        c.controls.push_back(controls[k]);
    }
    for (const auto &f : faces) c.shape.faces.push_back({first + f[0], first + f[1], first + f[2]});
}

// The vertices of the bar's end at x, in index order.
std::vector<int> end_vertices(const ModelCase &c, float x)
{
    std::vector<int> end;
    for (int i = 0; i < (int) c.shape.vertices.size(); i++)
        if (c.shape.vertices[i][0] == x) end.push_back(i);
    return end;
}

// Both ends of the bar follow their own control (1 at x = 0, 2 at x = 4);
// of each end's nine vertices the first `first_group[k]` go to group 2, the
// others to group 3, and the free vertices keep groups 0 and 1.
ModelCase ends_in_two_groups(const char *name, const int first_group[2])
{
    ModelCase c = plain_bar(name);
    const float ends[2] = {0.0f, 4.0f};
    for (int k = 0; k < 2; k++) {
        std::vector<int> end = end_vertices(c, ends[k]);
        for (size_t n = 0; n < end.size(); n++) {
            c.controls[end[n]] = k + 1;
            c.linear[end[n]] = (int) n < first_group[k] ? 2 : 3;
        }
    }
    return c;
}

std::vector<StructureCase> structure_cases()
{
    std::vector<StructureCase> cases;
    cases.push_back({plain_bar("bar"), {}, false});

    // At rest the shared group places the vertex, but once the bar deforms
    // the vertex keeps the group's mean by moving against the bar.
    ModelCase c = plain_bar("a loose vertex in a group shared with the bar");
    add_loose(c, {1}, {0});
    cases.push_back({c, {"1 piece is not held in place", "vertex 42 in group 1; give each such piece"}, false});

    c = plain_bar("two loose vertices alone in a group");
    add_loose(c, {2, 2}, {0, 0});
    cases.push_back(
        {c, {"2 pieces are not held in place", "vertex 42 in group 2, vertex 43 in group 2; give each such piece"},
         true});

    c = plain_bar("two loose vertices in a group shared with the bar");
    add_loose(c, {1, 1}, {0, 0});
    cases.push_back({c, {"2 pieces are not held", "vertex 42 in group 1, vertex 43 in group 1"}, true});

    // Groups 2 and 3 each see the two triangles in equal shares, so only
    // their sum is held...
    c = plain_bar("two loose triangles in two groups, equal shares");
    add_loose(c, {2, 2, 3, 2, 2, 3}, {0, 0, 0, 0, 0, 0}, {{0, 1, 2}, {3, 4, 5}});
    cases.push_back({c, {"2 pieces are not held", "vertex 42 in group 2, vertex 45 in group 2"}, true});
    // ... and with different shares both are, at rest: neither group lies
    // within one triangle.
    c = plain_bar("two loose triangles in two groups, different shares");
    add_loose(c, {2, 2, 3, 2, 3, 3}, {0, 0, 0, 0, 0, 0}, {{0, 1, 2}, {3, 4, 5}});
    cases.push_back({c, {"2 pieces are not held", "vertex 42 in group 2, vertex 45 in group 2"}, false});

    // A vertex that follows a control moves with the control's other vertices.
    c = plain_bar("a loose vertex alone in a group, following the control of the bar's end");
    for (int v : end_vertices(c, 0.0f)) c.controls[v] = 1;
    add_loose(c, {2}, {1});
    cases.push_back({c, {}, false});

    c = plain_bar("the bar's end under one control, split into two groups");
    for (int v : end_vertices(c, 0.0f)) c.controls[v] = 1;
    for (int v : end_vertices(c, 1.0f)) {
        c.controls[v] = 1;
        c.linear[v] = 2;
    }
    cases.push_back({c,
                     {"control file [", "affine control 1 cannot satisfy linear groups 0, 2 of linear proxy group "
                                        "file ["},
                     true});

    c = plain_bar("half the bar under one control, split into five groups");
    for (int i = 0; i < (int) c.shape.vertices.size(); i++) {
        const bool under = c.shape.vertices[i][0] <= 2.0f;
        c.controls[i] = under ? 1 : 0;
        c.linear[i] = under ? i % 5 : 5;
    }
    cases.push_back({c, {"affine control 1 cannot satisfy linear groups 0, 1, 2, 3, 4 of"}, true});

    const int equal[2] = {3, 3}, different[2] = {3, 6};
    cases.push_back({ends_in_two_groups("two controls whose two groups share them equally", equal),
                     {"affine controls 1, 2 cannot satisfy linear groups 2, 3 of"},
                     true});
    cases.push_back({ends_in_two_groups("two controls whose two groups share them differently", different), {}, false});

    c = plain_bar("a loose triangle in a group of its own");
    add_loose(c, {2, 2, 2}, {0, 0, 0}, {{0, 1, 2}});
    cases.push_back({c, {}, false});

    c = plain_bar("a loose triangle in a group shared with the bar, meeting it at a corner");
    add_loose(c, {1, 1, 1}, {0, 0, 0}, {{0, 1, 2}});
    c.shape.vertices[43] = c.shape.vertices[41];
    cases.push_back({c,
                     {"1 piece is not held", "vertex 42 in group 1", "; it meets other pieces at vertices "
                      "in the same place (vertex 41 and vertex 43): welding coincident vertices joins them"},
                     false});
    return cases;
}

std::vector<std::string> write_model(const TempDir &dir, const ModelCase &c)
{
    return {dir.write("model.off", testing_support::off_text(c.shape)),
            dir.write("lin", testing_support::per_vertex_text(c.linear)),
            dir.write("rot", testing_support::per_vertex_text(c.rotational)),
            dir.write("ctrl", testing_support::per_vertex_text(c.controls))};
}

// The smallest singular value of a square dense matrix over its largest.
double inverse_condition(testing_support::Dense a)
{
    std::vector<double> singular((size_t) a.rows), superb((size_t) a.rows);
    double unused = 0.0;
    LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'N', 'N', a.rows, a.cols, a.v.data(), a.rows, singular.data(), &unused, 1,
                   &unused, 1, superb.data());
    return singular.back() / singular.front();
}

} // namespace

// The check refuses every model whose control-space system, built densely
// from the physical layer, is singular, and those whose pieces only shared
// groups hold; its message names the pieces or the controls and groups.
TEST(ModelStructure, RefusedWhenAPieceIsNotHeldOrTheSystemIsSingular)
{
    const char *const paths[3] = {"g.lin", "g.rot", "g.ctrl"};
    for (StructureCase &c : structure_cases()) {
        SCOPED_TRACE(c.model.name);
        std::vector<int> lists[3] = {c.model.linear, c.model.rotational, c.model.controls};
        meshlib::TriMesh shape = c.model.shape;
        std::string error;
        const bool accepted = subspace::check_model_structure(shape, "m.off", lists, paths, error);
        EXPECT_EQ(accepted, c.refusal.empty()) << error;
        for (const std::string &piece : c.refusal) EXPECT_NE(error.find(piece), std::string::npos) << error;

        testing_support::LoadedModel model(c.model);
        const double ratio = inverse_condition(testing_support::dense_control_system(model.mesh).A);
        EXPECT_EQ(ratio <= 1e-12, c.singular) << "smallest / largest singular value " << ratio;
    }
}

// The program refuses such models whatever package the options choose,
// before the offline phase starts.
TEST(ModelStructure, ProgramRefusesBeforeTheOfflinePhase)
{
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-pc_factor_mat_solver_type", "umfpack"}};
    std::vector<StructureCase> cases = structure_cases();
    for (size_t k : {1, 2, 8, 11, 12}) {
        const StructureCase &c = cases[k];
        TempDir dir;
        const std::vector<std::string> files = write_model(dir, c.model);
        for (const auto &options : option_sets) {
            SCOPED_TRACE(std::string(c.model.name) + " " + testing::PrintToString(options));
            testing_support::RunResult r = testing_support::run_plivora(files, options);
            if (c.refusal.empty()) {
                EXPECT_NE(r.out.find("Linear Proxies"), std::string::npos) << r.out << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("plivora: "), std::string::npos) << r.err;
            for (const std::string &piece : c.refusal) EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Preparing control layer"), std::string::npos) << r.out;
        }
    }
}
