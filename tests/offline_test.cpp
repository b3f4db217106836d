// The offline precomputation: its dense single-precision reduction checked
// against an independent dense double-precision solve, the rest-shape
// property, and the real program's console lines and failures.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "control_system.h"
#include "length_unit.h"
#include "model_fixtures.h"
#include "offline.h"
#include "petsc_objects.h"
#include "petsc_session.h"
#include "subspace.h"
#include "svd3x3.h"
#include "test_support.h"

using namespace subspace;
using testing_support::Dense;
using testing_support::DenseControlSystem;
using testing_support::LoadedModel;
using testing_support::ModelCase;
using testing_support::product;
using testing_support::petsc_event_count;
using testing_support::ScopedPetscOption;
using testing_support::TempDir;

namespace {

// Tetrahedron: one linear group, rotational labels with a negative one.
// Bar: two linear groups, four rotational slices, an affine control at each end.
std::vector<ModelCase> model_cases()
{
    std::vector<ModelCase> cases;
    cases.push_back({"tetrahedron", testing_support::tetrahedron(), {0, 0, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}});
    meshlib::TriMesh bar = testing_support::bar(4, 2, 2);
    std::vector<int> ends;
    for (const auto &v : bar.vertices) ends.push_back(v[0] == 0.0f ? 1 : v[0] == 4.0f ? 2 : 0);
    cases.push_back({"bar with affine ends", bar, testing_support::slices(bar, 0, 0.0f, 4.0f, 2),
                     testing_support::slices(bar, 0, 0.0f, 4.0f, 4), ends});
    return cases;
}

// The first rows of columns first .. first + count - 1.
Dense part(const Dense &m, int rows, int first, int count)
{
    Dense p(rows, count);
    for (int j = 0; j < count; j++)
        for (int r = 0; r < rows; r++) p(r, j) = m(r, first + j);
    return p;
}

void zero_rows(Dense &m, int first, int last)
{
    for (int j = 0; j < m.cols; j++)
        for (int r = first; r < last; r++) m(r, j) = 0.0;
}

// The model's right-hand sides side by side: the unit vectors of the linear
// unknowns, then the rotation ones.
Dense right_hand_sides(const DenseControlSystem &dense)
{
    const int N = dense.A.rows, linear_first = cn + en4;
    Dense rhs(N, ln3 + rn9);
    for (int j = 0; j < ln3; j++) rhs(linear_first + j, j) = 1.0;
    for (int m = 0; m < rn9; m++)
        for (int r = 0; r < N; r++) rhs(r, ln3 + m) = dense.B(r, m);
    return rhs;
}

// A^-1 rhs through LAPACK's dense LU with partial pivoting.
Dense dense_solve(const Dense &A, Dense rhs)
{
    Dense LU = A;
    std::vector<lapack_int> pivots(A.rows);
    EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, A.rows, rhs.cols, LU.v.data(), A.rows, pivots.data(), rhs.v.data(),
                            A.rows),
              0);
    return rhs;
}

void expect_close(const char *what, const Dense &reference, const float *got)
{
    double scale = 0.0;
    for (double x : reference.v) scale = std::max(scale, std::fabs(x));
    double worst = 0.0;
    for (size_t e = 0; e < reference.v.size(); e++) worst = std::max(worst, std::fabs(reference.v[e] - got[e]));
    EXPECT_LE(worst, 1e-5 * scale + 1e-9) << what << " (largest entry " << scale << ")";
}

} // namespace

TEST(OfflineSolve, MatchesDenseDoublePrecisionSolve)
{
    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        LoadedModel model(c);
        const int N = cn + en4 + ln3;

        // The physical layer as the solve will see it, read back densely.
        DenseControlSystem dense = testing_support::dense_control_system(model.mesh);
        const Dense &A = dense.A, &B = dense.B, &G = dense.G;
        Dense X = dense_solve(A, right_hand_sides(dense));

        ASSERT_TRUE(model.solver->solve());

        Dense shown = product(G, X);
        expect_close("SL_V", part(shown, vn3, 0, ln3), SL_V);
        expect_close("SR_V", part(shown, vn3, ln3, rn9), SR_V);

        zero_rows(X, cn + en4, N);
        Dense AX = product(A, X);
        Dense LVS_ref(ln3, ln3), MVS_ref(ln3, rn9);
        for (int i = 0; i < ln3; i++) {
            for (int j = 0; j < ln3; j++)
                for (int r = 0; r < N; r++) LVS_ref(i, j) += X(r, j) * AX(r, i);
            for (int m = 0; m < rn9; m++)
                for (int r = 0; r < N; r++) MVS_ref(i, m) += X(r, i) * B(r, m) - X(r, ln3 + m) * AX(r, i);
        }
        expect_close("LVS", LVS_ref, LVS);
        expect_close("MVS", MVS_ref, MVS);

        zero_rows(X, cn, cn + en4);
        Dense BX = product(B, X, true);
        expect_close("LVSR", part(BX, rn9, 0, ln3), LVSR);
        expect_close("MVSR", part(BX, rn9, ln3, rn9), MVSR);

        for (int i = 0; i < ln3; i++)
            for (int j = 0; j < ln3; j++) EXPECT_EQ(LVS[i + j * ln3], LVS[j + i * ln3]) << i << ", " << j;
    }
}

// The default package solves the right-hand sides in sparse blocks, UMFPACK
// one at a time; both give the dense solution. Besides the model's own
// right-hand sides, enough scaled copies of the rotation ones to fill several
// blocks, the last one partial.
TEST(OfflineSolve, BlockSolvesEqualOneAtATimeUmfpackSolves)
{
    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        LoadedModel model(c);
        DenseControlSystem dense = testing_support::dense_control_system(model.mesh);
        const int N = dense.A.rows, copies = 600;
        Dense own = right_hand_sides(dense), rhs(N, ln3 + rn9 + copies);
        std::copy(own.v.begin(), own.v.end(), rhs.v.begin());
        for (int k = 0; k < copies; k++)
            for (int r = 0; r < N; r++) rhs(r, ln3 + rn9 + k) = (1.0 + k) * dense.B(r, k % rn9);
        const Dense X = dense_solve(dense.A, rhs);

        Mat A = testing_support::sparse_matrix(dense.A);
        const int first[3] = {0, ln3, ln3 + rn9}, count[3] = {ln3, rn9, copies};
        Mat rows[3];
        for (int k = 0; k < 3; k++) rows[k] = testing_support::sparse_matrix(part(rhs, N, first[k], count[k]), true);

        struct Run {
            const char *package;  // null: the default
            bool in_blocks;
        } runs[] = {{nullptr, true}, {"umfpack", false}};
        std::vector<Dense> solutions;
        for (const Run &run : runs) {
            SCOPED_TRACE(run.package ? run.package : "default package");
            auto choice = testing_support::package_option(run.package);
            std::vector<RightHandSides> sets;
            for (int k = 0; k < 3; k++) sets.push_back({rows[k], create_vec_block(N, count[k]), count[k]});
            const int block_solves = petsc_event_count("MatMatTrSolve"), single_solves = petsc_event_count("KSPSolve");

            EXPECT_EQ(solve_with_one_factorisation(A, sets), "");

            EXPECT_EQ(petsc_event_count("MatMatTrSolve") > block_solves, run.in_blocks);
            EXPECT_EQ(petsc_event_count("KSPSolve") - single_solves, run.in_blocks ? 0 : rhs.cols);
            Dense x(N, rhs.cols);
            for (int k = 0; k < 3; k++) {
                Dense block = testing_support::dense_block(sets[k].solutions, N, count[k]);
                std::copy(block.v.begin(), block.v.end(), x.v.begin() + (size_t) first[k] * N);
                destroy_vec_block(sets[k].solutions, count[k]);
            }
            solutions.push_back(x);
        }

        for (int j = 0; j < rhs.cols; j++) {
            double scale = 0.0, worst_packages = 0.0, worst_dense = 0.0;
            for (int r = 0; r < N; r++) {
                scale = std::max(scale, std::fabs(X(r, j)));
                worst_packages = std::max(worst_packages, std::fabs(solutions[0](r, j) - solutions[1](r, j)));
                worst_dense = std::max(worst_dense, std::fabs(solutions[0](r, j) - X(r, j)));
            }
            EXPECT_LE(worst_packages, 1e-9 * scale) << "right-hand side " << j;
            EXPECT_LE(worst_dense, 1e-9 * scale) << "right-hand side " << j;
        }
        for (Mat &m : rows) MatDestroy(&m);
        MatDestroy(&A);
    }
}

// The six dense matrices of the default package and of UMFPACK one right-hand
// side at a time agree within their single-precision rounding. Matrices that
// are rounding noise around an exact zero (the tetrahedron's one group moves
// rigidly) agree to the same absolute floor as the dense check above.
TEST(OfflineSolve, DenseMatricesEqualAcrossPackages)
{
    struct Stored {
        const char *name;
        float *const *array;
        int rows, cols;
    };
    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> results[2];
        std::vector<Stored> stored;
        for (int run = 0; run < 2; run++) {
            auto choice = testing_support::package_option(run == 1 ? "umfpack" : nullptr);
            LoadedModel model(c);
            ASSERT_TRUE(model.solver->solve());
            stored = {{"SL_V", &SL_V, vn3, ln3}, {"SR_V", &SR_V, vn3, rn9}, {"LVS", &LVS, ln3, ln3},
                      {"MVS", &MVS, ln3, rn9},   {"LVSR", &LVSR, rn9, ln3}, {"MVSR", &MVSR, rn9, rn9}};
            for (const Stored &matrix : stored)
                results[run].emplace_back(*matrix.array, *matrix.array + (size_t) matrix.rows * matrix.cols);
        }
        for (size_t k = 0; k < stored.size(); k++) {
            const std::vector<float> &ours = results[0][k], &umfpack = results[1][k];
            float scale = 0.0f, worst = 0.0f;
            for (size_t e = 0; e < ours.size(); e++) {
                scale = std::max(scale, std::fabs(umfpack[e]));
                worst = std::max(worst, std::fabs(ours[e] - umfpack[e]));
            }
            EXPECT_LE(worst, 2 * FLT_EPSILON * scale + 1e-9f) << stored[k].name << " (largest entry " << scale << ")";
        }
    }
}

// With every proxy rotation set to one rotation Q, the linear unknowns at the
// proxies' values for the rest shape turned by Q (affine controls at M = Q,
// no translation), the reduced model gives back the turned rest shape: a
// rigid motion costs nothing. Wrong weights, signs or rotation layout would
// show here. Q = identity is the plain rest shape.
TEST(OfflineSolve, RigidMotionOfRestShapeIsReproduced)
{
    const double angle = 0.7, axis[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
    double turn[3][3];  // Rodrigues' formula
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double cross = 0.0;
            if (r != c) {
                int k = 3 - r - c;
                cross = ((c - r + 3) % 3 == 1 ? -1.0 : 1.0) * axis[k];
            }
            turn[r][c] = (r == c ? std::cos(angle) : 0.0) + (1 - std::cos(angle)) * axis[r] * axis[c] +
                         std::sin(angle) * cross;
        }
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        LoadedModel model(c);
        ASSERT_TRUE(model.solver->solve());

        for (const auto *Q : {identity, (const double(*)[3]) turn}) {
            double worst = testing_support::rigid_motion_error(Q, model.mesh->positions, model.mesh->linear_proxies);
            EXPECT_LT(worst, 1e-4) << (Q == identity ? "identity" : "turned");
        }
    }
}

TEST(OfflineSolve, SolverStartsWithIdentityRotations)
{
    ModelCase c = model_cases()[0];
    LoadedModel model(c);
    EXPECT_FALSE(model.solver->prepared);
    EXPECT_TRUE(model.solver->on_fly);
    ASSERT_TRUE(model.solver->solve());
    ASSERT_EQ(rn, 3);
    for (int e = 0; e < rn9; e++) {
        int entry = e / rn;  // (r + 3c) of the rotation
        EXPECT_EQ(Rot[e], entry % 4 == 0 ? 1.0f : 0.0f) << e;
    }
    for (int e = 0; e < 9; e++) EXPECT_EQ(GRot[e], e % 4 == 0 ? 1.0f : 0.0f) << e;
    EXPECT_EQ(::size, rn);
    EXPECT_EQ(ln, ln3 / 3);
}

// A 642-vertex icosphere (the icosahedron subdivided three times) with four
// nearly flat faces, as scans have them: in four faces that share no vertex
// one corner moves to height (2e-4: largest angle about 179.96 degrees) of
// its distance above the midpoint of the opposite edge. Eight linear groups
// and sixteen rotational labels by vertex index.
ModelCase flat_face_sphere(double height = 2e-4, std::vector<int> *flattened_faces = nullptr)
{
    ModelCase c{"flat-face sphere", {}, {}, {}, {}};
    testing_support::icosphere(c.shape, 3);
    const int nv = (int) c.shape.vertices.size();
    std::vector<bool> moved(nv, false);
    int flattened = 0;
    for (size_t f = 0; flattened < 4; f += c.shape.faces.size() / 8) {
        const meshlib::TriMesh::Face face = c.shape.faces[f];
        if (moved[face[0]] || moved[face[1]] || moved[face[2]]) continue;
        auto &corner = c.shape.vertices[face[0]];
        const auto &b = c.shape.vertices[face[1]], &e = c.shape.vertices[face[2]];
        for (int k = 0; k < 3; k++) {
            const double middle = 0.5 * ((double) b[k] + e[k]);
            corner[k] = (float) (middle + height * (corner[k] - middle));
        }
        if (flattened_faces) flattened_faces->push_back((int) f);
        for (int k = 0; k < 3; k++) moved[face[k]] = true;
        flattened++;
    }
    for (int i = 0; i < nv; i++) {
        c.linear.push_back(i * 8 / nv);
        c.rotational.push_back(i * 16 / nv);
        c.controls.push_back(0);
    }
    return c;
}

// The tiny corners of a nearly flat face have cosines within 1e-7 of 1: from
// single-precision angles their cotangents came out as 1.6e16 (or NaN), and
// the default package refused the model as singular while UMFPACK built one
// that missed its own rest shape. Both must start, and handles held at rest
// must leave the mesh at rest.
TEST(OfflineSolve, NearlyFlatFacesKeepTheRestShape)
{
    for (const char *package : {(const char *) nullptr, "umfpack"}) {
        SCOPED_TRACE(package ? package : "default package");
        std::unique_ptr<ScopedPetscOption> choice;
        if (package) choice.reset(new ScopedPetscOption("-pc_factor_mat_solver_type", package));
        ModelCase c = flat_face_sphere();
        LoadedModel model(c);
        testing::internal::CaptureStderr();
        const bool started = model.solver->solve();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << err;
        if (!started) continue;

        c.shape.need_bbox();
        const double diagonal = meshlib::len(c.shape.bbox.max - c.shape.bbox.min);
        const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        EXPECT_LT(testing_support::rigid_motion_error(identity, model.mesh->positions, model.mesh->linear_proxies),
                  1e-4 * diagonal);

        // One handle per linear group, its target at the group's rest centre.
        const int nv = (int) c.shape.vertices.size();
        std::vector<std::vector<float>> handles(8, std::vector<float>(nv, 0.0f));
        std::vector<int> members(8, 0);
        for (int i = 0; i < nv; i++) members[c.linear[i]]++;
        for (int i = 0; i < nv; i++) handles[c.linear[i]][i] = 1.0f / members[c.linear[i]];
        std::vector<meshlib::Vec<3, float>> targets(8);
        for (int h = 0; h < 8; h++)
            for (int i = 0; i < nv; i++) targets[h] += handles[h][i] * c.shape.vertices[i];
        ASSERT_EQ(model.solver->prepare(handles, targets), 0);
        double worst = 0.0;
        for (int i = 0; i < 3 * nv; i++)
            worst = std::max(worst, (double) std::fabs(model.mesh->positions[i] - c.shape.vertices[i / 3][i % 3]));
        EXPECT_LT(worst, 1e-4 * diagonal);
        model.solver->terminate();
    }
}

// The 42-vertex icosphere (the icosahedron subdivided once) times scale:
// eight linear groups and sixteen rotational labels by vertex index, its
// first five vertices under one affine control.
ModelCase scaled_sphere(float scale, int level = 1)
{
    ModelCase c{"scaled sphere", {}, {}, {}, {}};
    testing_support::icosphere(c.shape, level);
    const int nv = (int) c.shape.vertices.size();
    for (int i = 0; i < nv; i++) {
        c.shape.vertices[i] *= scale;
        c.linear.push_back(i * 8 / nv);
        c.rotational.push_back(i * 16 / nv);
        c.controls.push_back(i < 5 ? 1 : 0);
    }
    return c;
}

// The deformation does not depend on the unit of length. The sphere with
// edges of 1e-10 and of 1e10 was refused (MUMPS out of work space, UMFPACK
// non-finite values): the single-precision point areas pass through fourth
// powers of lengths, and the sparse system weighed coordinates by 1e20 (or
// 1e-20) against proxy weights near 1. Its model, built as the program
// builds it, is the unit sphere's: SL_V and SR_V are lengths per unit of
// their unknowns, the dense system's entries energies per pair of unknowns
// (a proxy value is a length; an affine matrix entry and a rotation entry
// are not).
TEST(OfflineSolve, ModelDoesNotDependOnTheUnitOfLength)
{
    ModelCase unit = scaled_sphere(1.0f);
    LoadedModel reference(unit, true);
    ASSERT_TRUE(reference.solve());

    auto lengths = [](int k) { return k < lnn3 ? 1 : 0; };
    struct Stored {
        const char *name;
        float *const *array;
        int rows, cols;
        // The power of the unit in entry (i, j).
        std::function<int(int, int)> power;
    } stored[] = {
        {"SL_V", &SL_V, vn3, ln3, [&](int, int j) { return 1 - lengths(j); }},
        {"SR_V", &SR_V, vn3, rn9, [](int, int) { return 1; }},
        {"LVS", &LVS, ln3, ln3, [&](int i, int j) { return -lengths(i) - lengths(j); }},
        {"MVS", &MVS, ln3, rn9, [&](int i, int) { return -lengths(i); }},
        {"LVSR", &LVSR, rn9, ln3, [&](int, int j) { return -lengths(j); }},
        {"MVSR", &MVSR, rn9, rn9, [](int, int) { return 0; }},
    };
    std::vector<std::vector<float>> expected;
    for (const Stored &m : stored) expected.emplace_back(*m.array, *m.array + (size_t) m.rows * m.cols);

    for (float scale : {1e-10f, 1e-3f, 1e5f, 1e10f})
        for (const char *package : {(const char *) nullptr, "umfpack"}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << (package ? package : "default package"));
            std::unique_ptr<ScopedPetscOption> choice;
            if (package) choice.reset(new ScopedPetscOption("-pc_factor_mat_solver_type", package));
            ModelCase c = scaled_sphere(scale);
            LoadedModel model(c, true);
            EXPECT_NE(model.unit, reference.unit);
            testing::internal::CaptureStderr();
            const bool started = model.solve();
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(started) << err;
            if (!started) continue;
            for (size_t k = 0; k < expected.size(); k++) {
                const Stored &m = stored[k];
                double largest = 0.0, worst = 0.0;
                for (int j = 0; j < m.cols; j++)
                    for (int i = 0; i < m.rows; i++) {
                        const size_t e = i + (size_t) j * m.rows;
                        // In the unit sphere's terms.
                        const double got = (*m.array)[e] / std::pow((double) scale, m.power(i, j));
                        largest = std::max(largest, (double) std::fabs(expected[k][e]));
                        worst = std::max(worst, std::fabs(got - expected[k][e]));
                    }
                EXPECT_LE(worst, 1e-5 * largest) << m.name << " (largest entry " << largest << ")";
            }
        }
}

// A cube whose twelve triangles share no vertex, as a binary STL file of a
// cube reads: two linear groups and a rotational proxy per vertex leave the
// loose triangles free, and MUMPS's LDL^T ran out of work space on the tiny
// pivots it delayed.
ModelCase loose_triangle_cube()
{
    const int corners[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    const float positions[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    ModelCase c{"loose triangle cube", {}, {}, {}, {}};
    for (const auto &corner : corners) {
        const int first = (int) c.shape.vertices.size();
        for (int k : corner) {
            c.shape.vertices.push_back({positions[k][0], positions[k][1], positions[k][2]});
            c.linear.push_back((first / 3) % 2);
            c.rotational.push_back((int) c.rotational.size());
            c.controls.push_back(0);
        }
        c.shape.faces.push_back({first, first + 1, first + 2});
    }
    return c;
}

// The program refuses an unused linear group before building anything; the
// solve itself still ends in failure, not in meaningless matrices, if one
// reaches it. MUMPS counts the null pivots of a singular system, also where
// they exhaust its work space; UMFPACK's factorisation gives infinite
// solutions.
TEST(OfflineSolve, SingularSystemIsAFailure)
{
    ModelCase unused_group = model_cases()[0];
    unused_group.name = "tetrahedron with an unused linear group";
    unused_group.linear = {0, 0, 2, 2};
    struct Case {
        ModelCase model;
        const char *package;  // null: the default
        const char *reason;
    } cases[] = {
        {unused_group, nullptr, "the system is singular: the factorisation found 3 null pivots [MUMPS INFOG(28)=3"},
        {unused_group, "umfpack", "solve 0 gave non-finite values: the system is singular"},
        {loose_triangle_cube(), nullptr, "the system is singular: the factorisation found "},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(std::string(k.model.name) + ", " + (k.package ? k.package : "default package"));
        auto choice = testing_support::package_option(k.package);
        LoadedModel model(k.model);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.solver->solve());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("plivora: the offline system cannot be solved: ") + k.reason), std::string::npos)
            << err;
    }
}

namespace {
// PETSc's allocator, made to fail once: the allocation numbered `failing`
// (counted from 0 while the object lives) reports PETSc's out-of-memory
// error instead.
class FailingPetscAllocation {
public:
    explicit FailingPetscAllocation(int failing) : saved_(PetscTrMalloc)
    {
        real() = PetscTrMalloc;
        left() = failing;
        PetscTrMalloc = allocate;
    }
    ~FailingPetscAllocation() { PetscTrMalloc = saved_; }
    FailingPetscAllocation(const FailingPetscAllocation &) = delete;
    FailingPetscAllocation &operator=(const FailingPetscAllocation &) = delete;
    // Whether the failing allocation was asked for.
    bool reached() const { return left() < 0; }

private:
    using Allocator = PetscErrorCode (*)(size_t, PetscBool, int, const char[], const char[], void **);
    Allocator saved_;
    static Allocator &real()
    {
        static Allocator allocator = nullptr;
        return allocator;
    }
    static int &left()
    {
        static int count = 0;
        return count;
    }
    static PetscErrorCode allocate(size_t bytes, PetscBool clear, int line, const char function[], const char file[],
                                   void **result)
    {
        if (left()-- == 0) {
            *result = nullptr;
            return PetscError(PETSC_COMM_SELF, line, function, file, PETSC_ERR_MEM, PETSC_ERROR_INITIAL,
                              "Out of memory (injected)");
        }
        return real()(bytes, clear, line, function, file, result);
    }
};
} // namespace

// Whichever of PETSc's allocations fails, in whichever phase, the offline
// precomputation stops there and reports running out of memory (as
// std::bad_alloc, which the program turns into its message and status 1),
// unless PETSc copes with the failure itself. Every 47th allocation of a
// whole run fails in turn: the tetrahedron with the default package's block
// solves, the bar with affine controls with UMFPACK's solves one at a time.
TEST(OfflineSolve, EveryFailedPetscAllocationEndsInOutOfMemory)
{
    struct Run {
        ModelCase model;
        const char *package;  // null: the default
    } runs[] = {{model_cases()[0], nullptr}, {model_cases()[1], "umfpack"}};
    for (Run &run : runs) {
        SCOPED_TRACE(std::string(run.model.name) + ", " + (run.package ? run.package : "default package"));
        auto choice = testing_support::package_option(run.package);
        {
            // PETSc registers its packages on their first use: a failure
            // there would leave its registry broken for the later runs.
            LoadedModel warm_up(run.model);
            testing::internal::CaptureStdout();
            const bool solved = warm_up.solver->solve();
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(solved);
        }
        int failing = 0;
        for (;; failing += 47) {
            LoadedModel model(run.model);
            bool solved = false, out_of_memory = false;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            {
                FailingPetscAllocation injected(failing);
                try {
                    solved = model.solver->solve();
                } catch (const std::bad_alloc &) {
                    out_of_memory = true;
                }
                if (!injected.reached()) failing = -1;
            }
            testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            if (failing < 0) {
                EXPECT_TRUE(solved) << err;
                break;
            }
            // PETSc itself copes with some failures (in its event log).
            EXPECT_TRUE(out_of_memory || solved) << "allocation " << failing << "\n" << err;
            if (!out_of_memory && !solved) break;
        }
    }
}

// The control layer, built before the offline phases, ends the same way
// when one of its PETSc allocations fails (every fifth in turn).
TEST(ControlLayer, FailedPetscAllocationEndsInOutOfMemory)
{
    ModelCase c = model_cases()[1];
    {
        // PETSc registers its packages on their first use (see above).
        LoadedModel warm_up(c);
    }
    for (int failing = 0;; failing += 5) {
        TempDir dir;
        TriangleMesh *mesh = testing_support::load_deformable(dir.file("model.off"), c.shape);
        Subspace solver(0, nullptr, mesh);
        mesh->add_linear_proxies_vg(c.linear);
        mesh->load_rotational_proxies(c.rotational);
        bool out_of_memory = false, reached;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            FailingPetscAllocation injected(failing);
            try {
                mesh->load_controls(c.controls);
            } catch (const std::bad_alloc &) {
                out_of_memory = true;
            }
            reached = injected.reached();
        }
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        delete mesh;
        if (!reached) {
            EXPECT_GT(failing, 20);
            break;
        }
        ASSERT_TRUE(out_of_memory) << "allocation " << failing << "\n" << err;
    }
}

namespace {
using testing_support::run_plivora;

std::vector<std::string> write_model(const TempDir &dir, const ModelCase &c)
{
    return {dir.write("model.off", testing_support::off_text(c.shape)),
            dir.write("lin", testing_support::per_vertex_text(c.linear)),
            dir.write("rot", testing_support::per_vertex_text(c.rotational)),
            dir.write("ctrl", testing_support::per_vertex_text(c.controls))};
}
} // namespace

// Also with options choosing another package or factorisation: UMFPACK's LU
// one right-hand side at a time (on the command line, through the
// environment, under its old option name) and MUMPS's LU.
TEST(OfflineProgram, PrintsEveryPhaseAndTheSummary)
{
    TempDir dir;
    const std::string examples =
        (std::filesystem::path(TEST_DATA_DIR).parent_path().parent_path() / "examples").string() + "/";
    const std::vector<std::string> model = write_model(dir, model_cases()[1]);
    const char *const model_summary = "  Linear Proxies: 8; Rotational Proxies: 4\n";
    struct Case {
        std::vector<std::string> files, options, settings;
        const char *summary;
    } cases[] = {
        {model, {}, {}, model_summary},
        {{examples + "bar.ply", examples + "bar.lin", examples + "bar.rot", examples + "bar.ctrl"},
         {},
         {},
         "  Linear Proxies: 8; Rotational Proxies: 32\n"},
        {model, {"-pc_factor_mat_solver_type", "umfpack"}, {}, model_summary},
        {model, {}, {"PETSC_OPTIONS=-pc_factor_mat_solver_type umfpack"}, model_summary},
        {model,
         {"-pc_factor_mat_solver_package", "umfpack", "-options_suppress_deprecated_warnings"},
         {},
         model_summary},
        {model, {"-pc_type", "lu"}, {}, model_summary},
    };
    const std::string timed = " \\.\\.\\. \t\\[done\\] [0-9]+\\.[0-9]{3} seconds\n";
    for (const Case &c : cases) {
        auto result = run_plivora(c.files, c.options, c.settings);
        std::regex expected("^Preparing control layer" + timed + "Assembly Physical layer" + timed +
                            "Preparing offline sparse system" + timed + "Solving offline sparse system" + timed +
                            "Preparing display layer" + timed + "Precomputing online dense system" + timed +
                            c.summary);
        EXPECT_TRUE(std::regex_search(result.out, expected))
            << c.files[0] << " " << testing::PrintToString(c.options) << testing::PrintToString(c.settings) << "\n"
            << result.out << result.err;
    }
}

TEST(OfflineProgram, FailedFactorisationOrSolveEndsStartUp)
{
    struct Case {
        std::vector<std::string> options, settings;
        const char *reason;
    } cases[] = {
        // PETSc's own LU does not pivot and meets the zero diagonals of the
        // multiplier rows, whether chosen on the command line or through the
        // environment.
        {{"-pc_factor_mat_solver_type", "petsc"}, {}, "Matrix is missing diagonal entry"},
        {{}, {"PETSC_OPTIONS=-pc_factor_mat_solver_type petsc"}, "Matrix is missing diagonal entry"},
        {{"-pc_factor_mat_solver_type", "nosuch"}, {}, "Could not locate solver type nosuch"},
        {{"-ksp_type", "gmres", "-pc_type", "none", "-ksp_max_it", "1"}, {}, "solve 0 failed (DIVERGED_ITS)"},
        // MUMPS's own error code: its work space cut to half its estimate.
        {{"-mat_mumps_icntl_14", "-50"},
         {},
         "the factorisation failed (FACTOR_OUTMEMORY) [MUMPS INFOG(1)=-9, INFO(2)="},
    };
    TempDir dir;
    std::vector<std::string> files = write_model(dir, model_cases()[1]);
    for (const Case &c : cases) {
        auto result = run_plivora(files, c.options, c.settings);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(std::string("plivora: the offline system cannot be solved: ") + c.reason),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("Linear Proxies"), std::string::npos) << result.out;
    }
}

namespace {
// A cube of eight vertices and twelve triangles, its last face given by the
// caller, with extra vertices after the eight corners.
std::string cube_off(const std::string &extra_vertices, int extra_count, const std::string &last_face)
{
    return "OFF\n" + std::to_string(8 + extra_count) +
           " 12 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n" + extra_vertices +
           "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n3 1 2 6\n3 1 6 5\n3 2 3 7\n3 2 7 6\n3 3 0 4\n" +
           last_face + "\n";
}
} // namespace

// The same cube of six squares, then the last face given.
std::string quad_cube_off(const std::string &extra_vertices, int extra_count, const std::string &last_face)
{
    return "OFF\n" + std::to_string(8 + extra_count) +
           " 7 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n" + extra_vertices +
           "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n" + last_face + "\n";
}

// A face with coincident corners, or with its corners on one line, has no
// angles, so its edge weights are not finite: start-up names the face in the
// mesh before anything is built (MUMPS crashed on such a matrix), whichever
// package the options choose. Positions are held in single precision, so a
// corner a billionth off the line is on it.
TEST(OfflineProgram, DegenerateFaceEndsStartUpNamingIt)
{
    struct Case {
        const char *what;
        std::string mesh, linear, rotational, controls;
        const char *reason;
    } cases[] = {
        {"all three corners one vertex", cube_off("", 0, "3 0 0 0"), "0 0 1 1 0 0 1 1", "0 1 2 3 4 5 6 7",
         "0 0 0 0 0 0 0 0", "face 11 (vertices 0, 0, 0) is degenerate"},
        {"a vertex repeated at another's position", cube_off("0 0 0\n", 1, "3 0 8 1"), "0 0 1 1 0 0 1 1 0",
         "0 1 2 3 4 5 6 7 8", "0 0 0 0 0 0 0 0 0", "face 11 (vertices 0, 8, 1) is degenerate"},
        // Its cotangents are infinite; taken from single-precision angles
        // they came out as finite 1.6e16.
        {"three corners on one line", cube_off("2 0 0\n", 1, "3 0 1 8"), "0 0 1 1 0 0 1 1 0",
         "0 1 2 3 4 5 6 7 8", "0 0 0 0 0 0 0 0 0", "face 11 (vertices 0, 1, 8) is degenerate"},
        {"a corner a billionth off the line", cube_off("2 1.000000002 0\n", 1, "3 3 2 8"), "0 0 1 1 0 0 1 1 0",
         "0 1 2 3 4 5 6 7 8", "0 0 0 0 0 0 0 0 0", "face 11 (vertices 3, 2, 8) is degenerate"},
        // Split into triangles, the six squares before it make the file's
        // face 6 triangle 12: its corners say which it is.
        {"after faces that are split", quad_cube_off("2 0 0\n", 1, "3 0 1 8"), "0 0 1 1 0 0 1 1 0",
         "0 1 2 3 4 5 6 7 8", "0 0 0 0 0 0 0 0 0", "face 12 (vertices 0, 1, 8) is degenerate"},
    };
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-pc_factor_mat_solver_type", "umfpack"}};
    for (const Case &c : cases)
        for (const std::vector<std::string> &options : option_sets) {
            SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(options));
            TempDir dir;
            const std::vector<std::string> files = {dir.write("cube.off", c.mesh), dir.write("lin", c.linear),
                                                    dir.write("rot", c.rotational), dir.write("ctrl", c.controls)};
            auto result = run_plivora(files, options);
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            EXPECT_NE(result.err.find("plivora: mesh [" + files[0] + "]: " + c.reason + ": its corners coincide or "
                                      "lie on one line (positions are held in single precision)\n"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(result.out.find("Preparing control layer"), std::string::npos) << result.out;
        }
}

// Flatter faces (here a height of 1e-5) weigh their edges so far above the
// rest that the single-precision model and its handle solve lose the rest
// shape's precision (1e-4 to 1e-3 of the diagonal, different from run to
// run): the model starts, and the program says so, counting and naming
// them. The issue's sphere is not warned of, with either package.
TEST(OfflineProgram, NearlyFlatFacesAreWarnedOf)
{
    const std::string warning = "plivora: warning: ";
    TempDir dir;
    std::vector<int> flat;
    auto flatter = run_plivora(write_model(dir, flat_face_sphere(1e-5, &flat)));
    EXPECT_NE(flatter.out.find("Linear Proxies: 8; Rotational Proxies: 16"), std::string::npos) << flatter.err;
    const size_t named = flatter.err.find(warning + "4 faces nearly flat or needle-thin give edge weights up to ");
    ASSERT_NE(named, std::string::npos) << flatter.err;
    const size_t heaviest = flatter.err.find("(the heaviest is face ", named);
    ASSERT_NE(heaviest, std::string::npos) << flatter.err;
    const int face = atoi(flatter.err.c_str() + heaviest + strlen("(the heaviest is face "));
    EXPECT_NE(std::find(flat.begin(), flat.end(), face), flat.end()) << flatter.err;
    EXPECT_NE(flatter.err.find("mend or remove such faces", named), std::string::npos) << flatter.err;

    for (const char *package : {(const char *) nullptr, "umfpack"}) {
        SCOPED_TRACE(package ? package : "default package");
        std::vector<std::string> options;
        if (package) options = {"-pc_factor_mat_solver_type", package};
        auto issue = run_plivora(write_model(dir, flat_face_sphere()), options);
        EXPECT_NE(issue.out.find("Linear Proxies: 8; Rotational Proxies: 16"), std::string::npos) << issue.err;
        EXPECT_EQ(issue.err.find(warning), std::string::npos) << issue.err;
    }
}

// A model that misses its own rest shape, whatever the cause, is warned of
// with the size of the miss and the vertex that misses most, with what
// places it: its linear group and its piece.
TEST(OfflineSolve, ModelThatMissesItsRestShapeIsWarnedOf)
{
    ModelCase c = model_cases()[1];
    LoadedModel model(c);
    ASSERT_TRUE(model.solver->solve());
    EXPECT_EQ(subspace::ill_conditioning_warning(model.mesh), "");
    model.mesh->need_bbox();
    const double diagonal = meshlib::len(model.mesh->bbox.max - model.mesh->bbox.min);
    // Linear unknown 0 at rest is the first group's mean x; the vertex in the
    // middle gets a share of it that it should not have.
    double mean_x = 0.0;
    for (int r = 0; r < vn3; r++) mean_x += model.mesh->linear_proxies[r] * model.mesh->vertices[r / 3][r % 3];
    const int vertex = vn3 / 6;
    SL_V[3 * vertex] += (float) (0.01 * diagonal / mean_x);
    const std::string warning = subspace::ill_conditioning_warning(model.mesh);
    const std::string expected = "the model's sparse system is ill-conditioned; the model keeps its rest shape only "
                                 "within 0.01 of the bounding box diagonal, missing most at vertex " +
                                 std::to_string(vertex) + " (in linear group " + std::to_string(c.linear[vertex]) +
                                 ", on a piece of " + std::to_string(vn3 / 3) + " vertices from vertex 0)";
    EXPECT_EQ(warning, expected);
    model.solver->terminate();
}

// No mesh is refused for its size as if memory had run out: the sphere with
// edges of 1e-10 and of 1e10 starts with either package, and so does a finer
// one with edges of 1e4 (MUMPS ran out of work space on its badly scaled
// system, built in the file's unit); one so large or so small that the
// single-precision model cannot hold its lengths is refused, naming its
// size, before anything is built.
TEST(OfflineProgram, MeshSizeStartsOrIsRefusedNamingIt)
{
    struct Case {
        float scale;
        const char *package;  // null: the default
        const char *refusal;  // null: starts
        int level = 1;        // of the sphere's subdivision
    } cases[] = {
        {1e-10f, nullptr, nullptr}, {1e-10f, "umfpack", nullptr}, {1e10f, nullptr, nullptr},
        {1e10f, "umfpack", nullptr}, {1e-20f, nullptr, "long on average"}, {1e20f, nullptr, "long on average"},
        {1e5f, nullptr, nullptr, 4}, {1e6f, nullptr, nullptr, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << (c.package ? c.package : "default package")
                                        << ", level " << c.level);
        TempDir dir;
        const std::vector<std::string> files = write_model(dir, scaled_sphere(c.scale, c.level));
        std::vector<std::string> options;
        if (c.package) options = {"-pc_factor_mat_solver_type", c.package};
        auto result = run_plivora(files, options);
        EXPECT_EQ(result.err.find("memory"), std::string::npos) << result.err;
        if (!c.refusal) {
            EXPECT_NE(result.out.find("  Linear Proxies: 11; Rotational Proxies: 16\n"), std::string::npos)
                << result.out << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("plivora: mesh [" + files[0] + "]: its edges are "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("Preparing control layer"), std::string::npos) << result.out;
    }
}
